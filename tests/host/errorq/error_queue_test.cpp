/*
 * Exercises the error queue through static calls on CErrorQueue, so every test shares one queue
 * and the fixture empties it around each. Tests submit entries, then inspect them through Entries,
 * which leaves the queue as it is, or Take, which empties it. The last test submits from several
 * threads and reads only after joining them.
 */
#include "vekudfs/error_queue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

class ErrorQueueTest : public ::testing::Test {
protected:
    void SetUp() override { CErrorQueue::Clear(); }
    void TearDown() override { CErrorQueue::Clear(); }
};

TEST_F(ErrorQueueTest, KeepsSubmissionsInOrderWithNullAndEmptyTextsApart) {
    EXPECT_TRUE(CErrorQueue::SubmitError(13, CError::Error, "D:\\images\\out\\udfs.bin"));
    EXPECT_TRUE(CErrorQueue::SubmitError(14, CError::Error, ""));
    EXPECT_TRUE(CErrorQueue::SubmitError(1, CError::Error, nullptr));
    EXPECT_TRUE(CErrorQueue::SubmitError(7, CError::Warning, "w"));
    const std::vector<ErrorEntry> entries = CErrorQueue::Entries();
    // Stops the test here on a wrong count, since the indexing below would run past the end.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].code, 13u);
    EXPECT_EQ(entries[0].severity, CError::Error);
    EXPECT_EQ(entries[0].text, "D:\\images\\out\\udfs.bin");
    EXPECT_EQ(entries[1].code, 14u);
    // Must hold before the dereference below: an empty text is a present, zero-length string,
    // while a null one is no value.
    ASSERT_TRUE(entries[1].text.has_value());
    EXPECT_EQ(*entries[1].text, "");
    EXPECT_EQ(entries[2].code, 1u);
    EXPECT_FALSE(entries[2].text.has_value());
    EXPECT_EQ(entries[3].severity, CError::Warning);
    EXPECT_EQ(static_cast<int>(CError::Error), 1);
}

TEST_F(ErrorQueueTest, CopiesTheTextDuringTheCall) {
    char text[] = "C:/discs/movie";
    CErrorQueue::SubmitError(10, CError::Error, text);
    // The - 1 spares the terminating null, so a queue that kept the pointer would show 14 X's.
    std::memset(text, 'X', sizeof text - 1);
    EXPECT_EQ(CErrorQueue::Entries().at(0).text, "C:/discs/movie");
}

TEST_F(ErrorQueueTest, EntriesReadsTakeEmptiesClearDiscards) {
    CErrorQueue::SubmitError(10, CError::Error, "a");
    EXPECT_EQ(CErrorQueue::Entries().size(), 1u);
    EXPECT_EQ(CErrorQueue::Entries().size(), 1u);
    const std::vector<ErrorEntry> taken = CErrorQueue::Take();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].text, "a");
    EXPECT_TRUE(CErrorQueue::Entries().empty());
    CErrorQueue::SubmitError(11, CError::Error, "b");
    CErrorQueue::Clear();
    EXPECT_TRUE(CErrorQueue::Take().empty());
}

TEST_F(ErrorQueueTest, SubmissionsFromManyThreadsAreAllKept) {
    constexpr unsigned threads = 8;
    constexpr unsigned perThread = 500;
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([t] {
            // Codes carry thread and index: thread 3's submission 7 is 3 * 500 + 7 = 1507, and
            // being odd it has a text.
            for (unsigned i = 0; i < perThread; ++i)
                CErrorQueue::SubmitError(t * perThread + i, CError::Error, i % 2 ? "odd" : nullptr);
        });
    for (std::thread& worker : workers)
        worker.join();
    const std::vector<ErrorEntry> entries = CErrorQueue::Take();
    ASSERT_EQ(entries.size(), threads * perThread);
    // Each thread's own submissions keep their order, and each text its kind.
    std::vector<unsigned> next(threads, 0);
    // Threads may interleave freely, so order is checked per thread: next[t] is the index expected
    // next from thread t, and a lost, repeated or swapped entry breaks the match.
    for (const ErrorEntry& entry : entries) {
        const unsigned t = entry.code / perThread;
        const unsigned i = entry.code % perThread;
        ASSERT_LT(t, threads);
        EXPECT_EQ(i, next[t]++);
        EXPECT_EQ(entry.text.has_value(), i % 2 == 1);
    }
}

}  // namespace
