#include "udf/anchor.h"

void BuildAnchorVolumeDescriptorPointer(AnchorVolumeDescriptorPointer& anchor) {
    anchor = AnchorVolumeDescriptorPointer{};
    anchor.mainVolumeDescriptorSequenceExtent.extentLength = kVdsExtentLength;
    anchor.mainVolumeDescriptorSequenceExtent.extentLocation = kMainVdsLocation;
    anchor.reserveVolumeDescriptorSequenceExtent.extentLength = kVdsExtentLength;
    anchor.reserveVolumeDescriptorSequenceExtent.extentLocation = kReserveVdsLocation;
}
