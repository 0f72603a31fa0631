#pragma once

#include <cstddef>
#include <cstdint>

#include "udf/constants.h"
#include "udf/primitives.h"

// Logical volume header descriptor (ECMA-167 4/14.15): the Logical Volume
// Contents Use of the integrity descriptor.
struct LogicalVolumeHeaderDescriptor {
    Le<uint64_t> uniqueId;
    uint8_t reserved[24];
};
static_assert(sizeof(LogicalVolumeHeaderDescriptor) == 32);

// Implementation use of the integrity descriptor (OSTA UDF 2.2.6.4).
struct IntegrityImplementationUse {
    Regid implementationId;
    Le<uint32_t> numberOfFiles;
    Le<uint32_t> numberOfDirectories;
    Le<uint16_t> minimumUdfReadRevision;
    Le<uint16_t> minimumUdfWriteRevision;
    Le<uint16_t> maximumUdfWriteRevision;
    uint8_t implementationUse[18];
};
static_assert(sizeof(IntegrityImplementationUse) == 64);
static_assert(offsetof(IntegrityImplementationUse, numberOfFiles) == 32);
static_assert(offsetof(IntegrityImplementationUse, numberOfDirectories) == 36);
static_assert(offsetof(IntegrityImplementationUse, minimumUdfReadRevision) == 40);
static_assert(offsetof(IntegrityImplementationUse, minimumUdfWriteRevision) == 42);
static_assert(offsetof(IntegrityImplementationUse, maximumUdfWriteRevision) == 44);
static_assert(offsetof(IntegrityImplementationUse, implementationUse) == 46);

// Logical volume integrity descriptor (ECMA-167 3/10.10, OSTA UDF 2.2.6) for
// the one partition: its tables hold one entry each, and 152 bytes are
// written at sector 96.
struct LogicalVolumeIntegrityDescriptor {
    static constexpr TagId kTagIdentifier = TagId::LogicalVolumeIntegrityDescriptor;
    static constexpr uint16_t kCrcLength = 136;

    DescriptorTag descriptorTag;
    Timestamp recordingDateAndTime;
    Le<uint32_t> integrityType;
    ExtentAd nextIntegrityExtent;
    LogicalVolumeHeaderDescriptor logicalVolumeContentsUse;
    Le<uint32_t> numberOfPartitions;
    Le<uint32_t> lengthOfImplementationUse;
    Le<uint32_t> freeSpaceTable[1];
    Le<uint32_t> sizeTable[1];
    IntegrityImplementationUse implementationUse;
};
static_assert(sizeof(LogicalVolumeIntegrityDescriptor) == 152);
static_assert(offsetof(LogicalVolumeIntegrityDescriptor, recordingDateAndTime) == 16);
static_assert(offsetof(LogicalVolumeIntegrityDescriptor, integrityType) == 28);
static_assert(offsetof(LogicalVolumeIntegrityDescriptor, nextIntegrityExtent) == 32);
static_assert(offsetof(LogicalVolumeIntegrityDescriptor, logicalVolumeContentsUse) == 40);
static_assert(offsetof(LogicalVolumeIntegrityDescriptor, logicalVolumeContentsUse.reserved) == 48);
static_assert(offsetof(LogicalVolumeIntegrityDescriptor, numberOfPartitions) == 72);
static_assert(offsetof(LogicalVolumeIntegrityDescriptor, lengthOfImplementationUse) == 76);
static_assert(offsetof(LogicalVolumeIntegrityDescriptor, freeSpaceTable) == 80);
static_assert(offsetof(LogicalVolumeIntegrityDescriptor, sizeTable) == 84);
static_assert(offsetof(LogicalVolumeIntegrityDescriptor, implementationUse) == 88);
static_assert(offsetof(LogicalVolumeIntegrityDescriptor, implementationUse.numberOfFiles) == 120);
static_assert(offsetof(LogicalVolumeIntegrityDescriptor, implementationUse.minimumUdfReadRevision) == 128);
static_assert(LogicalVolumeIntegrityDescriptor::kCrcLength ==
              sizeof(LogicalVolumeIntegrityDescriptor) - sizeof(DescriptorTag));

// Integrity Type 1: the volume is closed (ECMA-167 3/10.10.3).
constexpr uint32_t kIntegrityTypeClose = 1;

// A closed volume whose partition holds N - 258 blocks (totalSectors = N),
// none of them free. uniqueId is the next value of the unique-ID counter;
// numberOfFiles and numberOfDirectories are stored as given. Seal it with
// kIntegritySequenceLocation before writing.
void BuildLogicalVolumeIntegrityDescriptor(LogicalVolumeIntegrityDescriptor& descriptor,
                                           const Timestamp& recordingDateAndTime, uint64_t uniqueId,
                                           uint32_t totalSectors, uint32_t numberOfFiles,
                                           uint32_t numberOfDirectories);
