#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/string.h"
#include "udf/constants.h"
#include "udf/primitives.h"

// The descriptors of a volume descriptor sequence (ECMA-167 3/10), as
// profiled by OSTA UDF 1.02 2.2. The image carries the sequence twice, at
// sectors 48 to 53 and 64 to 69: each record is built once, then sealed and
// written for each copy (Seal(record, sequence start + slot)). Every record is
// written as sizeof(record) bytes at the start of its sector.

// Primary volume descriptor (ECMA-167 3/10.1, OSTA UDF 2.2.2).
struct PrimaryVolumeDescriptor {
    static constexpr TagId kTagIdentifier = TagId::PrimaryVolumeDescriptor;
    static constexpr uint16_t kCrcLength = 496;

    DescriptorTag descriptorTag;
    Le<uint32_t> volumeDescriptorSequenceNumber;
    Le<uint32_t> primaryVolumeDescriptorNumber;
    DString<32> volumeIdentifier;
    Le<uint16_t> volumeSequenceNumber;
    Le<uint16_t> maximumVolumeSequenceNumber;
    Le<uint16_t> interchangeLevel;
    Le<uint16_t> maximumInterchangeLevel;
    Le<uint32_t> characterSetList;
    Le<uint32_t> maximumCharacterSetList;
    DString<128> volumeSetIdentifier;
    Charspec descriptorCharacterSet;
    Charspec explanatoryCharacterSet;
    ExtentAd volumeAbstract;
    ExtentAd volumeCopyrightNotice;
    Regid applicationIdentifier;
    Timestamp recordingDateAndTime;
    Regid implementationIdentifier;
    uint8_t implementationUse[64];
    Le<uint32_t> predecessorVolumeDescriptorSequenceLocation;
    Le<uint16_t> flags;
    uint8_t reserved[22];
};
static_assert(sizeof(PrimaryVolumeDescriptor) == 512);
static_assert(offsetof(PrimaryVolumeDescriptor, volumeDescriptorSequenceNumber) == 16);
static_assert(offsetof(PrimaryVolumeDescriptor, primaryVolumeDescriptorNumber) == 20);
static_assert(offsetof(PrimaryVolumeDescriptor, volumeIdentifier) == 24);
static_assert(offsetof(PrimaryVolumeDescriptor, volumeSequenceNumber) == 56);
static_assert(offsetof(PrimaryVolumeDescriptor, maximumVolumeSequenceNumber) == 58);
static_assert(offsetof(PrimaryVolumeDescriptor, interchangeLevel) == 60);
static_assert(offsetof(PrimaryVolumeDescriptor, maximumInterchangeLevel) == 62);
static_assert(offsetof(PrimaryVolumeDescriptor, characterSetList) == 64);
static_assert(offsetof(PrimaryVolumeDescriptor, maximumCharacterSetList) == 68);
static_assert(offsetof(PrimaryVolumeDescriptor, volumeSetIdentifier) == 72);
static_assert(offsetof(PrimaryVolumeDescriptor, descriptorCharacterSet) == 200);
static_assert(offsetof(PrimaryVolumeDescriptor, explanatoryCharacterSet) == 264);
static_assert(offsetof(PrimaryVolumeDescriptor, volumeAbstract) == 328);
static_assert(offsetof(PrimaryVolumeDescriptor, volumeCopyrightNotice) == 336);
static_assert(offsetof(PrimaryVolumeDescriptor, applicationIdentifier) == 344);
static_assert(offsetof(PrimaryVolumeDescriptor, recordingDateAndTime) == 376);
static_assert(offsetof(PrimaryVolumeDescriptor, implementationIdentifier) == 388);
static_assert(offsetof(PrimaryVolumeDescriptor, implementationUse) == 420);
static_assert(offsetof(PrimaryVolumeDescriptor, predecessorVolumeDescriptorSequenceLocation) == 484);
static_assert(offsetof(PrimaryVolumeDescriptor, flags) == 488);
static_assert(offsetof(PrimaryVolumeDescriptor, reserved) == 490);

// One volume of a one-volume set; interchange level 2, character set CS0. The
// texts are stored with SetDString: one too long leaves its field empty.
void BuildPrimaryVolumeDescriptor(PrimaryVolumeDescriptor& descriptor, const StringView& volumeIdentifier,
                                  const StringView& volumeSetIdentifier, const Timestamp& recordingDateAndTime);

// Logical volume information (OSTA UDF 2.2.7.2): the implementation use area of
// the "*UDF LV Info" implementation use volume descriptor.
struct LogicalVolumeInformation {
    Charspec lviCharset;
    DString<128> logicalVolumeIdentifier;
    DString<36> lvInfo1;
    DString<36> lvInfo2;
    DString<36> lvInfo3;
    Regid implementationId;
    uint8_t implementationUse[128];
};
static_assert(sizeof(LogicalVolumeInformation) == 460);
static_assert(offsetof(LogicalVolumeInformation, logicalVolumeIdentifier) == 64);
static_assert(offsetof(LogicalVolumeInformation, lvInfo1) == 192);
static_assert(offsetof(LogicalVolumeInformation, lvInfo2) == 228);
static_assert(offsetof(LogicalVolumeInformation, lvInfo3) == 264);
static_assert(offsetof(LogicalVolumeInformation, implementationId) == 300);
static_assert(offsetof(LogicalVolumeInformation, implementationUse) == 332);

// Implementation use volume descriptor (ECMA-167 3/10.4, OSTA UDF 2.2.7).
struct ImplementationUseVolumeDescriptor {
    static constexpr TagId kTagIdentifier = TagId::ImplementationUseVolumeDescriptor;
    static constexpr uint16_t kCrcLength = 496;

    DescriptorTag descriptorTag;
    Le<uint32_t> volumeDescriptorSequenceNumber;
    Regid implementationIdentifier;
    LogicalVolumeInformation implementationUse;
};
static_assert(sizeof(ImplementationUseVolumeDescriptor) == 512);
static_assert(offsetof(ImplementationUseVolumeDescriptor, volumeDescriptorSequenceNumber) == 16);
static_assert(offsetof(ImplementationUseVolumeDescriptor, implementationIdentifier) == 20);
static_assert(offsetof(ImplementationUseVolumeDescriptor, implementationUse) == 52);
static_assert(offsetof(ImplementationUseVolumeDescriptor, implementationUse.logicalVolumeIdentifier) == 116);
static_assert(offsetof(ImplementationUseVolumeDescriptor, implementationUse.lvInfo1) == 244);
static_assert(offsetof(ImplementationUseVolumeDescriptor, implementationUse.lvInfo2) == 280);
static_assert(offsetof(ImplementationUseVolumeDescriptor, implementationUse.lvInfo3) == 316);
static_assert(offsetof(ImplementationUseVolumeDescriptor, implementationUse.implementationId) == 352);
static_assert(offsetof(ImplementationUseVolumeDescriptor, implementationUse.implementationUse) == 384);

// Names the logical volume by the volume identifier; the three LV Info texts
// stay empty.
void BuildImplementationUseVolumeDescriptor(ImplementationUseVolumeDescriptor& descriptor,
                                            const StringView& volumeIdentifier);

// Partition header descriptor (ECMA-167 4/14.3): the Partition Contents Use
// of an "+NSR02" partition. All zero here: a read-only partition with no
// space tables or bitmaps.
struct PartitionHeaderDescriptor {
    ShortAd unallocatedSpaceTable;
    ShortAd unallocatedSpaceBitmap;
    ShortAd partitionIntegrityTable;
    ShortAd freedSpaceTable;
    ShortAd freedSpaceBitmap;
    uint8_t reserved[88];
};
static_assert(sizeof(PartitionHeaderDescriptor) == 128);
static_assert(offsetof(PartitionHeaderDescriptor, freedSpaceBitmap) == 32);

// Partition descriptor (ECMA-167 3/10.5, OSTA UDF 2.2.10).
struct PartitionDescriptor {
    static constexpr TagId kTagIdentifier = TagId::PartitionDescriptor;
    static constexpr uint16_t kCrcLength = 496;

    DescriptorTag descriptorTag;
    Le<uint32_t> volumeDescriptorSequenceNumber;
    Le<uint16_t> partitionFlags;
    Le<uint16_t> partitionNumber;
    Regid partitionContents;
    PartitionHeaderDescriptor partitionContentsUse;
    Le<uint32_t> accessType;
    Le<uint32_t> partitionStartingLocation;
    Le<uint32_t> partitionLength;
    Regid implementationIdentifier;
    uint8_t implementationUse[128];
    uint8_t reserved[156];
};
static_assert(sizeof(PartitionDescriptor) == 512);
static_assert(offsetof(PartitionDescriptor, volumeDescriptorSequenceNumber) == 16);
static_assert(offsetof(PartitionDescriptor, partitionFlags) == 20);
static_assert(offsetof(PartitionDescriptor, partitionNumber) == 22);
static_assert(offsetof(PartitionDescriptor, partitionContents) == 24);
static_assert(offsetof(PartitionDescriptor, partitionContentsUse) == 56);
static_assert(offsetof(PartitionDescriptor, accessType) == 184);
static_assert(offsetof(PartitionDescriptor, partitionStartingLocation) == 188);
static_assert(offsetof(PartitionDescriptor, partitionLength) == 192);
static_assert(offsetof(PartitionDescriptor, implementationIdentifier) == 196);
static_assert(offsetof(PartitionDescriptor, implementationUse) == 228);
static_assert(offsetof(PartitionDescriptor, reserved) == 356);

// Partition Flags bit 0: the volume space is allocated (ECMA-167 3/10.5.3).
constexpr uint16_t kPartitionFlagAllocated = 1;
// Access Type 1: read only (ECMA-167 3/10.5.7).
constexpr uint32_t kPartitionAccessReadOnly = 1;

// Partition 0: sectors 257 to N - 2 of a volume of totalSectors (N) sectors.
void BuildPartitionDescriptor(PartitionDescriptor& descriptor, uint32_t totalSectors);

// Type 1 partition map (ECMA-167 3/10.7.2): the partition on this volume.
struct Type1PartitionMap {
    uint8_t partitionMapType;
    uint8_t partitionMapLength;
    Le<uint16_t> volumeSequenceNumber;
    Le<uint16_t> partitionNumber;
};
static_assert(sizeof(Type1PartitionMap) == 6);
static_assert(offsetof(Type1PartitionMap, volumeSequenceNumber) == 2);
static_assert(offsetof(Type1PartitionMap, partitionNumber) == 4);

// Logical volume descriptor (ECMA-167 3/10.6, OSTA UDF 2.2.4): the 440-byte
// fixed part and one partition map, 446 bytes written.
struct LogicalVolumeDescriptor {
    static constexpr TagId kTagIdentifier = TagId::LogicalVolumeDescriptor;
    static constexpr uint16_t kCrcLength = 430;

    DescriptorTag descriptorTag;
    Le<uint32_t> volumeDescriptorSequenceNumber;
    Charspec descriptorCharacterSet;
    DString<128> logicalVolumeIdentifier;
    Le<uint32_t> logicalBlockSize;
    Regid domainIdentifier;
    // Where the file set descriptor is (OSTA UDF 2.2.4.4).
    LongAd logicalVolumeContentsUse;
    Le<uint32_t> mapTableLength;
    Le<uint32_t> numberOfPartitionMaps;
    Regid implementationIdentifier;
    uint8_t implementationUse[128];
    ExtentAd integritySequenceExtent;
    Type1PartitionMap partitionMaps[1];
};
static_assert(sizeof(LogicalVolumeDescriptor) == 446);
static_assert(offsetof(LogicalVolumeDescriptor, volumeDescriptorSequenceNumber) == 16);
static_assert(offsetof(LogicalVolumeDescriptor, descriptorCharacterSet) == 20);
static_assert(offsetof(LogicalVolumeDescriptor, logicalVolumeIdentifier) == 84);
static_assert(offsetof(LogicalVolumeDescriptor, logicalBlockSize) == 212);
static_assert(offsetof(LogicalVolumeDescriptor, domainIdentifier) == 216);
static_assert(offsetof(LogicalVolumeDescriptor, logicalVolumeContentsUse) == 248);
static_assert(offsetof(LogicalVolumeDescriptor, mapTableLength) == 264);
static_assert(offsetof(LogicalVolumeDescriptor, numberOfPartitionMaps) == 268);
static_assert(offsetof(LogicalVolumeDescriptor, implementationIdentifier) == 272);
static_assert(offsetof(LogicalVolumeDescriptor, implementationUse) == 304);
static_assert(offsetof(LogicalVolumeDescriptor, integritySequenceExtent) == 432);
static_assert(offsetof(LogicalVolumeDescriptor, partitionMaps) == 440);
static_assert(LogicalVolumeDescriptor::kCrcLength == sizeof(LogicalVolumeDescriptor) - sizeof(DescriptorTag));

// The logical volume of sector-sized blocks on partition 0, its file set at
// partition block fileSetBlock (F), its integrity sequence at sectors 96-97.
void BuildLogicalVolumeDescriptor(LogicalVolumeDescriptor& descriptor, const StringView& volumeIdentifier,
                                  uint32_t fileSetBlock);

// Unallocated space descriptor (ECMA-167 3/10.8): no free volume space
// outside the partition, so no allocation descriptors follow.
struct UnallocatedSpaceDescriptor {
    static constexpr TagId kTagIdentifier = TagId::UnallocatedSpaceDescriptor;
    static constexpr uint16_t kCrcLength = 8;

    DescriptorTag descriptorTag;
    Le<uint32_t> volumeDescriptorSequenceNumber;
    Le<uint32_t> numberOfAllocationDescriptors;
};
static_assert(sizeof(UnallocatedSpaceDescriptor) == 24);
static_assert(offsetof(UnallocatedSpaceDescriptor, numberOfAllocationDescriptors) == 20);

void BuildUnallocatedSpaceDescriptor(UnallocatedSpaceDescriptor& descriptor);

// Terminating descriptor (ECMA-167 3/10.9 and 4/14.2): ends the volume
// descriptor sequences, the integrity sequence and the file set descriptor
// sequence. One record serves every place, sealed for each.
struct TerminatingDescriptor {
    static constexpr TagId kTagIdentifier = TagId::TerminatingDescriptor;
    static constexpr uint16_t kCrcLength = 496;

    DescriptorTag descriptorTag;
    uint8_t reserved[496];
};
static_assert(sizeof(TerminatingDescriptor) == 512);
static_assert(offsetof(TerminatingDescriptor, reserved) == 16);

void BuildTerminatingDescriptor(TerminatingDescriptor& descriptor);
