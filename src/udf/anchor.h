#pragma once

#include <cstddef>
#include <cstdint>

#include "udf/constants.h"
#include "udf/primitives.h"

// Anchor volume descriptor pointer (ECMA-167 3/10.2): found by readers at
// sector 256 or at the last sector, it points to both volume descriptor
// sequences. Written as 512 bytes; the rest of its sector is not written.
struct AnchorVolumeDescriptorPointer {
    static constexpr TagId kTagIdentifier = TagId::AnchorVolumeDescriptorPointer;
    static constexpr uint16_t kCrcLength = 496;

    DescriptorTag descriptorTag;
    ExtentAd mainVolumeDescriptorSequenceExtent;
    ExtentAd reserveVolumeDescriptorSequenceExtent;
    uint8_t reserved[480];
};
static_assert(sizeof(AnchorVolumeDescriptorPointer) == 512);
static_assert(offsetof(AnchorVolumeDescriptorPointer, mainVolumeDescriptorSequenceExtent) == 16);
static_assert(offsetof(AnchorVolumeDescriptorPointer, reserveVolumeDescriptorSequenceExtent) == 24);
static_assert(offsetof(AnchorVolumeDescriptorPointer, reserved) == 32);

// Both extents: 16 sectors at 48 (main) and 64 (reserve); everything else
// zero. The same record serves both anchors: Seal it with 256, write it, Seal
// it with N - 1, write it again.
void BuildAnchorVolumeDescriptorPointer(AnchorVolumeDescriptorPointer& anchor);
