#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/string.h"
#include "udf/primitives.h"

// File identifier descriptor (ECMA-167 4/14.4) as a whole record: the 38-byte
// fixed part, then a 255-byte d-string holding the name and three zero bytes.
// Only the compression ID and the characters of the holder reach the disc,
// with zero padding up to a multiple of 4 (IdentifierSize); the holder's
// length byte, at the end, never does. A directory's identifiers keep only
// the bytes that reach the disc (FileIdentifierRecord).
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

// The fixed part of a file identifier descriptor, everything before the File
// Identifier: the same fields at the same offsets as FileIdentifierDescriptor.
struct FileIdentifierFixedPart {
    DescriptorTag descriptorTag;
    Le<uint16_t> fileVersionNumber;
    uint8_t fileCharacteristics;
    uint8_t lengthOfFileIdentifier;
    LongAd icb;
    Le<uint16_t> lengthOfImplementationUse;
};
static_assert(sizeof(FileIdentifierFixedPart) == 38);
static_assert(offsetof(FileIdentifierFixedPart, fileVersionNumber) == 16);
static_assert(offsetof(FileIdentifierFixedPart, fileCharacteristics) == 18);
static_assert(offsetof(FileIdentifierFixedPart, lengthOfFileIdentifier) == 19);
static_assert(offsetof(FileIdentifierFixedPart, icb) == 20);
static_assert(offsetof(FileIdentifierFixedPart, lengthOfImplementationUse) == 36);

constexpr uint32_t kFileIdentifierFixedSize = offsetof(FileIdentifierDescriptor, fileIdentifier);
static_assert(kFileIdentifierFixedSize == sizeof(FileIdentifierFixedPart));
static_assert(kFileIdentifierFixedSize == vekudfs::kFileIdentifierFixedSize);
// The longest File Identifier: what the 255-byte holder keeps before its
// length byte (ECMA-167 1/7.2.12), compression ID included.
constexpr uint32_t kMaxFileIdentifierLength = sizeof(DString<255>) - 1;
static_assert(kMaxFileIdentifierLength == vekudfs::kMaxFileIdentifierLength);
// 38 + L_FI rounded up to a multiple of 4 (ECMA-167 4/14.4.9).
constexpr uint32_t FileIdentifierSizeFor(uint32_t lengthOfFileIdentifier) {
    return vekudfs::FileIdentifierSize(lengthOfFileIdentifier);
}
// The L_FI of an entry's File Identifier, as FileIdentifierRecord encodes
// its name: 0 for the parent entry.
uint32_t FileIdentifierLength(const StringView& name, bool parent);

// File Characteristics (ECMA-167 4/14.4.3): bit 1 directory, bit 3 parent.
constexpr uint8_t kFileCharacteristicDirectory = 0x02;
constexpr uint8_t kFileCharacteristicParent = 0x08;

// One entry of a directory: the parent entry or a child, pointing at its
// target's file entry. It holds the descriptor as written, in one buffer of
// exactly IdentifierSize bytes: the fixed part, the File Identifier
// (compression ID and characters, as the 255-byte holder would carry them)
// and the zero padding. A directory holds one per entry, so no room is kept
// for a longer name than its own.
class FileIdentifierRecord {
public:
    // name is the entry's name as the host gives it; the parent entry has
    // none, and its name is not read. directory marks a target that is a
    // directory.
    FileIdentifierRecord(const StringView& name, bool directory, bool parent);
    FileIdentifierRecord(const FileIdentifierRecord&) = delete;
    FileIdentifierRecord& operator=(const FileIdentifierRecord&) = delete;
    ~FileIdentifierRecord();

    // The descriptor's fields before its File Identifier.
    const FileIdentifierFixedPart& Descriptor() const { return *fields_; }
    // The IdentifierSize bytes as they stand.
    const void* Bytes() const { return bytes_; }
    // The File Identifier: lengthOfFileIdentifier bytes, none for the parent entry.
    const uint8_t* FileIdentifier() const { return bytes_ + kFileIdentifierFixedSize; }
    // 38 + L_FI rounded up to a multiple of 4: 40 for the parent entry.
    uint32_t IdentifierSize() const { return FileIdentifierSizeFor(fields_->lengthOfFileIdentifier); }

    // Points the descriptor at the target's entry block (entryBlock) and
    // seals it for the partition block in which it starts; returns the
    // IdentifierSize bytes to write. Only once the target's entry block is
    // final.
    const void* PrepareIdentifier(uint32_t location, uint32_t entryBlock);

private:
    uint8_t* bytes_;
    FileIdentifierFixedPart* fields_;
};
