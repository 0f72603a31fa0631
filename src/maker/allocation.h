#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/list.h"
#include "foundation/record_pool.h"

// A run of consecutive partition blocks whose position is fixed only when the
// whole list is laid out (AllocationList::AssignPositions).
//
// An image has two records per file (its data run and its entry block), and
// a record is smaller than the heap's own bookkeeping for one allocation, so
// records made with new come from a RecordPool.
class AllocationRecord final {
public:
    explicit AllocationRecord(uint32_t count) : count_(count) {}

    // The class is final, so size is always that of a record.
    static void* operator new(std::size_t) { return RecordPool<AllocationRecord>::Take(); }
    static void operator delete(void* record) noexcept { RecordPool<AllocationRecord>::Give(record); }

    uint32_t Start() const { return start_; }
    void SetStart(uint32_t start) { start_ = start; }
    uint32_t Count() const { return count_; }
    void SetCount(uint32_t count) { count_ = count; }
    uint32_t End() const { return start_ + count_; }

private:
    uint32_t start_ = 0;
    uint32_t count_;
};

// Every run of one image, in image order; owns its records. Records are only
// added next to kept positions, never moved, so positions stay valid.
class AllocationList : public List<AllocationRecord> {
public:
    // Gives each record, head to tail, the sum of the sizes of the records
    // before it; returns the total.
    uint32_t AssignPositions();
};

// Two kept positions in an AllocationList; the area's contents are the
// records strictly between the two marked records.
class AllocationArea {
public:
    ListPosition StartMark;
    ListPosition EndMark;

    // Blocks of the contents: 0 while a mark is unset. Meaningful only after
    // AssignPositions.
    uint32_t Size(const AllocationList& list) const;
};
