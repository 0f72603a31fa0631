/*
 * Fills one 2048-byte descriptor from scratch; the identifier must supply at least five bytes,
 * since memcpy copies exactly that many.
 */
#include "udf/volume_recognition.h"

#include <cstring>

void BuildVolumeStructureDescriptor(VolumeStructureDescriptor& descriptor, const char* standardIdentifier) {
    descriptor = VolumeStructureDescriptor{};
    descriptor.structureType = 0;
    std::memcpy(descriptor.standardIdentifier, standardIdentifier, sizeof(descriptor.standardIdentifier));
    descriptor.structureVersion = 1;
}
