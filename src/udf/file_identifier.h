#pragma once

#include <cstddef>
#include <cstdint>

#include "udf/primitives.h"

class FileEntryNode;

// File identifier descriptor (ECMA-167 4/14.4) as held in memory: the 38-byte
// fixed part, then a 255-byte d-string holding the name and three zero bytes.
// Only the compression ID and the characters of the holder reach the disc,
// with zero padding up to a multiple of 4 (IdentifierSize); the holder's
// length byte, at the end, never does.
struct FileIdentifierDescriptor {
    DescriptorTag descriptorTag;
    Le<uint16_t> fileVersionNumber;
    uint8_t fileCharacteristics;
    uint8_t lengthOfFileIdentifier;
    LongAd icb;
    Le<uint16_t> lengthOfImplementationUse;
    DString<255> fileIdentifier;
    uint8_t padding[3];
};
static_assert(sizeof(FileIdentifierDescriptor) == 296);
static_assert(offsetof(FileIdentifierDescriptor, fileVersionNumber) == 16);
static_assert(offsetof(FileIdentifierDescriptor, fileCharacteristics) == 18);
static_assert(offsetof(FileIdentifierDescriptor, lengthOfFileIdentifier) == 19);
static_assert(offsetof(FileIdentifierDescriptor, icb) == 20);
static_assert(offsetof(FileIdentifierDescriptor, lengthOfImplementationUse) == 36);
static_assert(offsetof(FileIdentifierDescriptor, fileIdentifier) == 38);

constexpr uint32_t kFileIdentifierFixedSize = offsetof(FileIdentifierDescriptor, fileIdentifier);
// File Characteristics (ECMA-167 4/14.4.3): bit 1 directory, bit 3 parent.
constexpr uint8_t kFileCharacteristicDirectory = 0x02;
constexpr uint8_t kFileCharacteristicParent = 0x08;

// One entry of a directory: the parent entry or a child, pointing at its
// target's file entry.
class FileIdentifierRecord {
public:
    // The name is the Leaf of the target's path; the parent entry has none.
    FileIdentifierRecord(FileEntryNode* target, bool parent);

    FileEntryNode* Target() const { return target_; }
    const FileIdentifierDescriptor& Descriptor() const { return descriptor_; }
    // 38 + L_FI rounded up to a multiple of 4: 40 for the parent entry.
    uint32_t IdentifierSize() const;

    // Seals the descriptor for the partition block in which it starts;
    // returns the IdentifierSize bytes to write. Only once the target's entry
    // block is final.
    const void* PrepareIdentifier(uint32_t location);

private:
    FileIdentifierDescriptor descriptor_;
    FileEntryNode* target_;
};
