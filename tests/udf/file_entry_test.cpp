#include "udf/file_entry.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

std::vector<uint8_t> BytesOf(const void* data, std::size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(p, p + size);
}

// An entry of one descriptor lives inside its record, one of several in a
// buffer of its own; moving between the two keeps the fixed part and the
// descriptors that stay, and a descriptor added is zero, also where an
// earlier one was given up.
TEST(FileEntryRecordTest, ChangingTheDescriptorCountKeepsWhatStaysAndAddsZeros) {
    FileEntryRecord record;
    record.Fields().uniqueId = 77;
    record.AllocationDescriptor(0).extentLength = 100;
    struct Step {
        uint32_t count;
        std::vector<uint32_t> lengths;  // of every descriptor after the step
    };
    // After each step to 3 descriptors, the second and third are set to 200 and 300.
    const Step steps[] = {
        {3, {100, 0, 0}}, {2, {100, 200}}, {3, {100, 200, 0}}, {1, {100}}, {234, {100, 0, 0}}, {1, {100}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.count);
        record.SetAllocationDescriptorCount(step.count);
        ASSERT_EQ(record.AllocationDescriptorCount(), step.count);
        ASSERT_EQ(record.Size(), 176 + 8 * step.count);
        const std::vector<uint8_t> bytes = BytesOf(record.Bytes(), record.Size());
        EXPECT_EQ(bytes[160], 77) << "Unique ID";
        for (std::size_t i = 0; i < step.lengths.size(); ++i) {
            EXPECT_EQ(record.AllocationDescriptor(static_cast<uint32_t>(i)).extentLength, step.lengths[i]) << i;
            EXPECT_EQ(bytes[176 + 8 * i] | bytes[177 + 8 * i] << 8, static_cast<int>(step.lengths[i])) << i;
        }
        if (step.count == 3) {
            record.AllocationDescriptor(1).extentLength = 200;
            record.AllocationDescriptor(2).extentLength = 300;
        }
    }
}

}  // namespace
