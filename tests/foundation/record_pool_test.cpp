/*
 * Checks a pool that serves objects of one type out of large blocks. Its counts belong to the type
 * and not to an instance, so the tests share them; the fixture records what each test takes and
 * gives it back at the end, when no object and no block may remain.
 */
#include "foundation/record_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct Probe {
    uint64_t value;
};
using ProbePool = RecordPool<Probe>;

class RecordPoolTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (void* object : taken_)
            ProbePool::Give(object);
        EXPECT_EQ(ProbePool::Live(), 0u);
        EXPECT_EQ(ProbePool::Blocks(), 0u) << "the blocks go back with the last object";
    }
    void* Take() {
        taken_.push_back(ProbePool::Take());
        return taken_.back();
    }
    void Give(void* object) {
        // The object leaves the record first, otherwise TearDown would give it back a second time.
        std::erase(taken_, object);
        ProbePool::Give(object);
    }

    std::vector<void*> taken_;
};

// Side by side, with no heap bookkeeping between them.
TEST_F(RecordPoolTest, ObjectsTakenInTurnLieSideBySide) {
    auto* first = static_cast<unsigned char*>(Take());
    auto* second = static_cast<unsigned char*>(Take());
    // The pointers are to bytes, so the difference is a distance in bytes.
    EXPECT_EQ(second - first, static_cast<std::ptrdiff_t>(sizeof(Probe)));
    EXPECT_EQ(ProbePool::Live(), 2u);
    EXPECT_EQ(ProbePool::Blocks(), 1u);
}

TEST_F(RecordPoolTest, APlaceGivenBackIsTakenNext) {
    Take();
    void* middle = Take();
    Take();
    Give(middle);
    EXPECT_EQ(ProbePool::Live(), 2u);
    // The freed place is reused before any fresh one in the block.
    EXPECT_EQ(Take(), middle);
}

// A block holds 64 KiB of objects, its link to the block before included.
TEST_F(RecordPoolTest, ABlockFullTakesAnotherAndEveryPlaceIsDistinct) {
    // With 8-byte pointers this is (65536 - 8) / 8 = 8191 objects.
    const std::size_t perBlock = (64 * 1024 - sizeof(void*)) / sizeof(Probe);
    for (std::size_t i = 0; i < perBlock; ++i)
        static_cast<Probe*>(Take())->value = i;
    EXPECT_EQ(ProbePool::Blocks(), 1u);
    static_cast<Probe*>(Take())->value = perBlock;
    EXPECT_EQ(ProbePool::Blocks(), 2u);
    // Each object was given its own index, so two objects sharing a place would show the later
    // number in the earlier one.
    for (std::size_t i = 0; i <= perBlock; ++i)
        ASSERT_EQ(static_cast<Probe*>(taken_[i])->value, i) << "object " << i << " shares its place";
}

TEST_F(RecordPoolTest, GivingBackNothingIsHarmless) {
    Take();
    ProbePool::Give(nullptr);
    EXPECT_EQ(ProbePool::Live(), 1u);
}

}  // namespace
