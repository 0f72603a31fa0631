/*
 * Lays records end to end, each starting where the one before ends, so an area's size is the
 * distance between its two marked records.
 */
#include "maker/allocation.h"

uint32_t AllocationList::AssignPositions() {
    uint32_t sum = 0;
    for (ListPosition at = First(); at.IsValid(); at.Next()) {
        AllocationRecord* record = ElementAt(at);
        record->SetStart(sum);
        sum = record->End();
    }
    return sum;
}

uint32_t AllocationArea::Size(const AllocationList& list) const {
    if (!StartMark.IsValid() || !EndMark.IsValid())
        return 0;
    return list.ElementAt(EndMark)->Start() - list.ElementAt(StartMark)->End();
}
