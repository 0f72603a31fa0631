#pragma once

#include <cstddef>
#include <cstdint>

#include "udf/constants.h"

// Volume structure descriptor (ECMA-167 2/9.1): the beginning extended area,
// NSR and terminating extended area descriptors of the volume recognition
// sequence share this layout and differ only in the Standard Identifier. It
// has no descriptor tag. Written as a whole sector.
struct VolumeStructureDescriptor {
    uint8_t structureType;
    uint8_t standardIdentifier[5];
    uint8_t structureVersion;
    uint8_t structureData[2041];
};
static_assert(sizeof(VolumeStructureDescriptor) == kBlockSize);
static_assert(offsetof(VolumeStructureDescriptor, standardIdentifier) == 1);
static_assert(offsetof(VolumeStructureDescriptor, structureVersion) == 6);
static_assert(offsetof(VolumeStructureDescriptor, structureData) == 7);

// Standard identifiers (ECMA-167 2/9.2, 3/9.1), five bytes, no terminator.
inline constexpr char kBeginningExtendedAreaIdentifier[] = "BEA01";
inline constexpr char kNsrIdentifier[] = "NSR02";
inline constexpr char kTerminatingExtendedAreaIdentifier[] = "TEA01";

// The sequence as written: one descriptor per sector from sector 16.
struct VolumeRecognitionEntry {
    uint32_t sector;
    const char* standardIdentifier;
};
inline constexpr VolumeRecognitionEntry kVolumeRecognitionSequence[] = {
    {kVolumeRecognitionSector, kBeginningExtendedAreaIdentifier},
    {kVolumeRecognitionSector + 1, kNsrIdentifier},
    {kVolumeRecognitionSector + 2, kTerminatingExtendedAreaIdentifier},
};

// Structure Type 0, the five identifier bytes, Structure Version 1, and zero
// Structure Data.
void BuildVolumeStructureDescriptor(VolumeStructureDescriptor& descriptor, const char* standardIdentifier);
