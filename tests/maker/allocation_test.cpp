/*
 * Checks how a list of records turns block counts into start positions, how an area adds up what
 * lies between two marks, and that records live in a shared pool. The tests hand raw pointers to
 * the list, which deletes them when it is destroyed, and call AssignPositions before reading any
 * Start.
 */
#include "maker/allocation.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(AllocationTest, AssignPositionsLaysTheRecordsEndToEndInListOrder) {
    AllocationList list;
    std::vector<AllocationRecord*> records;
    for (uint32_t count : {0u, 3u, 2u, 0u, 5u}) {
        records.push_back(new AllocationRecord(count));
        list.Append(records.back());
    }
    EXPECT_EQ(list.AssignPositions(), 10u);
    // Each start is the sum of the counts before it: 0, 0, 0+3, 3+2, 5+0. A record of count 0
    // therefore shares its start with the one behind it.
    const uint32_t starts[] = {0, 0, 3, 5, 5};
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(records[i]->Start(), starts[i]) << "record " << i;
    // End is exclusive: start 3 plus count 2.
    EXPECT_EQ(records[2]->End(), 5u);
}

TEST(AllocationTest, InsertPutsARecordRightBeforeOrAfterAKeptPosition) {
    AllocationList list;
    ListPosition first = list.Append(new AllocationRecord(1));
    ListPosition last = list.Append(new AllocationRecord(1));
    auto* before = new AllocationRecord(10);
    auto* after = new AllocationRecord(100);
    // True inserts before the position, false after it, so the counts run 1, 100, 10, 1.
    list.Insert(last, before, true);
    list.Insert(first, after, false);
    list.AssignPositions();
    EXPECT_EQ(after->Start(), 1u) << "right after the first record";
    EXPECT_EQ(before->Start(), 101u) << "right before the last one, behind the other insert";
    EXPECT_EQ(list.ElementAt(last)->Start(), 111u);
}

TEST(AllocationTest, AnAreaMeasuresTheRecordsStrictlyBetweenItsMarks) {
    AllocationList list;
    AllocationArea area;
    EXPECT_EQ(area.Size(list), 0u) << "no marks set";
    area.StartMark = list.Append(new AllocationRecord(4));
    EXPECT_EQ(area.Size(list), 0u) << "one mark set";
    area.EndMark = list.Append(new AllocationRecord(6));
    // Both go in before the end mark, giving 4, 2, 3, 6; only 2 + 3 count.
    list.Insert(area.EndMark, new AllocationRecord(2), true);
    list.Insert(area.EndMark, new AllocationRecord(3), true);
    list.Append(new AllocationRecord(50));
    list.AssignPositions();
    EXPECT_EQ(area.Size(list), 5u) << "the marked records themselves are outside";
}

// Two records per file: each one made with new takes a place in the pool
// instead of a heap allocation of its own, and gives it back when deleted.
TEST(AllocationTest, RecordsMadeWithNewComeFromThePool) {
    // The count is static to the pool, so the checks are relative to this baseline.
    const std::size_t before = RecordPool<AllocationRecord>::Live();
    {
        AllocationList list;
        for (uint32_t count = 0; count < 3; ++count)
            list.Append(new AllocationRecord(count));
        EXPECT_EQ(RecordPool<AllocationRecord>::Live(), before + 3);
    }
    EXPECT_EQ(RecordPool<AllocationRecord>::Live(), before) << "the list deleted its records";
}

}  // namespace
