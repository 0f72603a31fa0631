/*
 * Hands out file-entry unique IDs, counts the extents a data run needs, and moves a record between
 * its inline one-descriptor form and a heap buffer for several.
 */
#include "udf/file_entry.h"

namespace {

uint64_t uniqueIdCounter = 16;

}  // namespace

uint64_t NextUniqueId() {
    return uniqueIdCounter++;
}

uint32_t AllocationDescriptorsFor(uint64_t length) {
    if (length < kSingleExtentLimit)
        return 1;
    // Rounds up: a run of exactly 2^30 bytes takes 2, as one extent stops a block short of that.
    uint64_t count = (length + kLargestExtentLength - 1) / kLargestExtentLength;
    return count > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(count);
}

// --- FileEntryRecord ----------------------------------------------------

void FileEntryRecord::SetAllocationDescriptorCount(uint32_t count) {
    if (count == AllocationDescriptorCount())
        return;
    // Only a record that has a buffer gets here with count 1; without one the count already reads
    // 1.
    if (count == 1) {
        one_.fields = several_->fields;
        one_.descriptor = several_->descriptors[0];
        several_.reset();
        return;
    }
    if (!several_) {
        several_ = std::make_unique<SeveralExtentEntry>();
        several_->fields = one_.fields;
        several_->descriptors[0] = one_.descriptor;
        several_->count = 1;
    }
    // Descriptors given up are cleared: growing again finds them zero.
    for (uint32_t i = count; i < several_->count; ++i)
        several_->descriptors[i] = ShortAd();
    several_->count = count;
}
