#include "mount/store_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace vekmount {
namespace {

constexpr uint64_t MiB = 1u << 20;
constexpr uint64_t kImage = 1024 * MiB;

// Records every push (offset -> length) instead of making it.
class Pushes {
public:
    StoreAhead::Push Recorder(std::vector<uint64_t> failing = {}) {
        return [this, failing](uint64_t offset, size_t length) {
            std::lock_guard lock(mutex_);
            ++calls_[offset];
            lengths_[offset] = length;
            for (uint64_t at : failing) {
                if (at == offset)
                    throw std::runtime_error("push failed");
            }
        };
    }
    std::map<uint64_t, size_t> Lengths() const {
        std::lock_guard lock(mutex_);
        return lengths_;
    }
    int CallsAt(uint64_t offset) const {
        std::lock_guard lock(mutex_);
        auto it = calls_.find(offset);
        return it == calls_.end() ? 0 : it->second;
    }

private:
    mutable std::mutex mutex_;
    std::map<uint64_t, int> calls_;
    std::map<uint64_t, size_t> lengths_;
};

// Waits until every chunk in [from, to) was pushed or tried, for at most five seconds.
void WaitForPushes(const Pushes& pushes, uint64_t from, uint64_t to) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (uint64_t at = from; at < to; at += 256 << 10) {
        while (pushes.CallsAt(at) == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Reads of 256 KiB from first to last (exclusive), in order.
void ReadInOrder(StoreAhead& ahead, uint64_t first, uint64_t last) {
    for (uint64_t at = first; at < last; at += 256 << 10)
        ahead.NoteRead(at, 256 << 10);
}

struct Reading {
    const char* what;
    std::vector<std::pair<uint64_t, uint64_t>> runs;  // [first, last) read in order, one run after the other
    uint64_t pushedFrom;                              // every chunk in [pushedFrom, pushedTo) is pushed,
    uint64_t pushedTo;                                // none outside [runs' start, pushedTo)
    friend void PrintTo(const Reading& r, std::ostream* out) { *out << r.what; }
};

class StoreAheadTest : public testing::TestWithParam<Reading> {};

TEST_P(StoreAheadTest, PushesTheWindowAheadOfReadsInOrderOnly) {
    Pushes pushes;
    StoreAhead ahead(kImage, pushes.Recorder());
    for (const auto& [first, last] : GetParam().runs)
        ReadInOrder(ahead, first, last);
    WaitForPushes(pushes, GetParam().pushedFrom, GetParam().pushedTo);
    ahead.Stop();

    const std::map<uint64_t, size_t> lengths = pushes.Lengths();
    for (uint64_t at = GetParam().pushedFrom; at < GetParam().pushedTo; at += 256 << 10) {
        EXPECT_EQ(pushes.CallsAt(at), 1) << "at " << at / MiB << " MiB";
    }
    for (const auto& [offset, length] : lengths) {
        EXPECT_LT(offset, GetParam().pushedTo) << offset / MiB << " MiB";
        EXPECT_GE(offset, GetParam().runs.back().first) << offset / MiB << " MiB";
        EXPECT_EQ(length, std::min<uint64_t>(256 << 10, kImage - offset));
    }
    if (GetParam().pushedFrom == GetParam().pushedTo) {
        EXPECT_TRUE(lengths.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Readings, StoreAheadTest,
    testing::Values(
        // 4 MiB in order start the pushes: 64 MiB ahead of the furthest read.
        Reading{"in order", {{0, 8 * MiB}}, 8 * MiB, 72 * MiB},
        Reading{"in order, too short", {{0, 4 * MiB - (256 << 10)}}, 0, 0},
        // Pushes stop at the image's end.
        Reading{"in order to the end", {{kImage - 16 * MiB, kImage - 8 * MiB}}, kImage - 8 * MiB, kImage},
        // A reader that jumps starts again: nothing pushed until it has read 4 MiB in order there.
        Reading{"jumped", {{0, 2 * MiB}, {600 * MiB, 602 * MiB}}, 0, 0},
        Reading{"jumped, then in order", {{0, 2 * MiB}, {600 * MiB, 610 * MiB}}, 610 * MiB, 674 * MiB}),
    [](const testing::TestParamInfo<Reading>& info) { return "Case" + std::to_string(info.index); });

TEST(StoreAheadScatteredTest, ReadsAllOverTheImagePushNothing) {
    Pushes pushes;
    StoreAhead ahead(kImage, pushes.Recorder());
    for (uint64_t i = 0; i < 400; ++i)
        ahead.NoteRead((i * 7919 % 1000) * MiB, 256 << 10);
    ahead.Stop();
    EXPECT_TRUE(pushes.Lengths().empty());
}

TEST(StoreAheadStreamsTest, TwoReadersInOrderEachGetTheirWindow) {
    Pushes pushes;
    StoreAhead ahead(kImage, pushes.Recorder());
    for (uint64_t at = 0; at < 8 * MiB; at += 256 << 10) {
        ahead.NoteRead(at, 256 << 10);
        ahead.NoteRead(500 * MiB + at, 256 << 10);
    }
    WaitForPushes(pushes, 8 * MiB, 72 * MiB);
    WaitForPushes(pushes, 508 * MiB, 572 * MiB);
    ahead.Stop();
    for (uint64_t at : {8 * MiB, 71 * MiB, 508 * MiB, 571 * MiB})
        EXPECT_EQ(pushes.CallsAt(at), 1) << at / MiB << " MiB";
}

TEST(StoreAheadFailureTest, AFailedPushIsDroppedAndTheOthersAreMade) {
    Pushes pushes;
    StoreAhead ahead(kImage, pushes.Recorder({10 * MiB, 20 * MiB}));
    ReadInOrder(ahead, 0, 8 * MiB);
    WaitForPushes(pushes, 8 * MiB, 72 * MiB);
    EXPECT_EQ(ahead.FailedPushes(), 2u);
    // The reader goes on; the pushes go on with it.
    ReadInOrder(ahead, 8 * MiB, 16 * MiB);
    WaitForPushes(pushes, 72 * MiB, 80 * MiB);
    ahead.Stop();
    EXPECT_EQ(pushes.CallsAt(10 * MiB), 1);
    EXPECT_EQ(pushes.CallsAt(79 * MiB), 1);
}

// When the image's last open file is released the pushes pause: what is
// queued goes, Pause waits for the pushes under way, and a reader after it
// starts a stream anew.
TEST(StoreAheadPauseTest, PauseDropsWhatIsQueuedAndWaitsForThePushesUnderWay) {
    std::atomic<int> underWay{0};
    std::atomic<int> calls{0};
    StoreAhead ahead(kImage, [&](uint64_t, size_t) {
        ++underWay;
        ++calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        --underWay;
    });
    ReadInOrder(ahead, 0, 8 * MiB);  // 256 pushes queued
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (calls.load() < 4 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ahead.Pause();
    EXPECT_EQ(underWay.load(), 0);
    const int made = calls.load();
    EXPECT_LT(made, 256);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(calls.load(), made);
    // 3 MiB in order after the pause are not enough to push again; 8 MiB are.
    ReadInOrder(ahead, 8 * MiB, 11 * MiB);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(calls.load(), made);
    ReadInOrder(ahead, 11 * MiB, 16 * MiB);
    while (calls.load() == made && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GT(calls.load(), made);
    ahead.Stop();
}

TEST(StoreAheadStopTest, AfterStopNothingIsPushed) {
    Pushes pushes;
    StoreAhead ahead(kImage, pushes.Recorder());
    ahead.Stop();
    ReadInOrder(ahead, 0, 16 * MiB);
    ahead.Stop();
    EXPECT_TRUE(pushes.Lengths().empty());
}

}  // namespace
}  // namespace vekmount
