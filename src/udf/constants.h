#pragma once

#include <cstdint>

#include "udf/primitives.h"

// The fixed places and identifiers of the volume. Every record builder and
// the maker take them from here; no second copy of these numbers exists.

// --- Sectors of the volume (absolute) ----------------------------------

// Volume recognition sequence: one descriptor of a whole sector from 16
// on (ECMA-167 2/8.3), "BEA01", "NSR02", "TEA01".
constexpr uint32_t kVolumeRecognitionSector = 16;
// The first anchor (ECMA-167 3/8.4.2.1); the second lies at the last sector.
constexpr uint32_t kFirstAnchorSector = 256;
// Main and reserve volume descriptor sequences, 16 sectors each.
constexpr uint32_t kMainVdsLocation = 48;
constexpr uint32_t kReserveVdsLocation = 64;
constexpr uint32_t kVdsExtentSectors = 16;
constexpr uint32_t kVdsExtentLength = kVdsExtentSectors * kBlockSize;
// Integrity sequence: the closed integrity descriptor and its terminator.
constexpr uint32_t kIntegritySequenceLocation = 96;
constexpr uint32_t kIntegritySequenceLength = 2 * kBlockSize;
// The one partition starts at sector 257 and ends at the sector before the
// last anchor, so it holds N - 258 blocks for a volume of N sectors.
constexpr uint32_t kPartitionStart = vekudfs::kPartitionStart;
constexpr uint32_t PartitionLength(uint32_t totalSectors) {
    return totalSectors - vekudfs::kSectorsOutsidePartition;
}

// Position of each descriptor inside a volume descriptor sequence; for all but
// the terminating descriptor it is also its Volume Descriptor Sequence Number.
enum VdsSlot : uint32_t {
    kPrimaryVolumeDescriptorSlot = 0,
    kImplementationUseVolumeDescriptorSlot = 1,
    kPartitionDescriptorSlot = 2,
    kLogicalVolumeDescriptorSlot = 3,
    kUnallocatedSpaceDescriptorSlot = 4,
    kTerminatingDescriptorSlot = 5,
};

// --- Inside the partition (blocks relative to its start) ---------------

// The file set descriptor at block F is followed by its terminating
// descriptor at F + 1 and the root directory's file entry at F + 2.
constexpr uint32_t kFileSetExtentLength = vekudfs::kFileSetDescriptorBlocks * kBlockSize;
constexpr uint32_t kRootEntryAfterFileSet = 2;

// --- Identifiers -------------------------------------------------------

// UDF revision 1.02, as recorded in the integrity descriptor and as the
// first two (little-endian) bytes of the suffixes below (OSTA UDF 2.1.5.3).
constexpr uint16_t kUdfRevision = 0x0102;

// Implementation identifier of every record this library writes.
inline constexpr char kImplementationIdentifier[] = "*VEK DVD Emulation";
inline constexpr uint8_t kImplementationIdentifierSuffix[8] = {};
// The implementation use volume descriptor's identifier (OSTA UDF 2.2.7.1);
// suffix: revision 1.02, operating system class and identifier 0.
inline constexpr char kLvInfoIdentifier[] = "*UDF LV Info";
inline constexpr uint8_t kLvInfoIdentifierSuffix[8] = {0x02, 0x01, 0, 0, 0, 0, 0, 0};
// Partition contents of an ECMA-167 2nd edition partition (ECMA-167 3/10.5.3).
inline constexpr char kNsr02Identifier[] = "+NSR02";
inline constexpr uint8_t kNsr02IdentifierSuffix[8] = {};
// Domain identifier (OSTA UDF 2.1.5.2); suffix: revision 1.02, then domain
// flags 3 (hard and soft write-protect).
inline constexpr char kDomainIdentifier[] = "*OSTA UDF Compliant";
inline constexpr uint8_t kDomainIdentifierSuffix[8] = {0x02, 0x01, 0x03, 0, 0, 0, 0, 0};

// Regid flags: a fresh regid carries 2 (ECMA-167 1/7.4.1, "protected"); the
// builders set 0 where the identifier is the implementation's own.
constexpr uint8_t kRegidInitialFlags = 2;
constexpr uint8_t kRegidFlagsNone = 0;

// Character set information of CS0 (OSTA UDF 2.1.2).
inline constexpr char kOstaCharsetInformation[] = "OSTA Compressed Unicode";
