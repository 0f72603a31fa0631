#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "udf/primitives.h"

// File entry (ECMA-167 4/14.9): the 176-byte fixed part. Its allocation
// descriptors follow it directly, in the same block (FileEntryRecord).
struct FileEntry {
    DescriptorTag descriptorTag;
    IcbTag icbTag;
    Le<uint32_t> uid;
    Le<uint32_t> gid;
    Le<uint32_t> permissions;
    Le<uint16_t> fileLinkCount;
    uint8_t recordFormat;
    uint8_t recordDisplayAttributes;
    Le<uint32_t> recordLength;
    Le<uint64_t> informationLength;
    Le<uint64_t> logicalBlocksRecorded;
    Timestamp accessTime;
    Timestamp modificationTime;
    Timestamp attributeTime;
    Le<uint32_t> checkpoint;
    LongAd extendedAttributeIcb;
    Regid implementationIdentifier;
    Le<uint64_t> uniqueId;
    Le<uint32_t> lengthOfExtendedAttributes;
    Le<uint32_t> lengthOfAllocationDescriptors;
};
static_assert(sizeof(FileEntry) == 176);
static_assert(offsetof(FileEntry, icbTag) == 16);
static_assert(offsetof(FileEntry, uid) == 36);
static_assert(offsetof(FileEntry, gid) == 40);
static_assert(offsetof(FileEntry, permissions) == 44);
static_assert(offsetof(FileEntry, fileLinkCount) == 48);
static_assert(offsetof(FileEntry, recordFormat) == 50);
static_assert(offsetof(FileEntry, recordDisplayAttributes) == 51);
static_assert(offsetof(FileEntry, recordLength) == 52);
static_assert(offsetof(FileEntry, informationLength) == 56);
static_assert(offsetof(FileEntry, logicalBlocksRecorded) == 64);
static_assert(offsetof(FileEntry, accessTime) == 72);
static_assert(offsetof(FileEntry, modificationTime) == 84);
static_assert(offsetof(FileEntry, attributeTime) == 96);
static_assert(offsetof(FileEntry, checkpoint) == 108);
static_assert(offsetof(FileEntry, extendedAttributeIcb) == 112);
static_assert(offsetof(FileEntry, implementationIdentifier) == 128);
static_assert(offsetof(FileEntry, uniqueId) == 160);
static_assert(offsetof(FileEntry, lengthOfExtendedAttributes) == 168);
static_assert(offsetof(FileEntry, lengthOfAllocationDescriptors) == 172);

// ICB tag values of the file entries (ECMA-167 4/14.6).
constexpr uint8_t kFileTypeDirectory = 4;
constexpr uint8_t kFileTypeFile = 5;
constexpr uint16_t kIcbStrategyType4 = 4;
// Flags (ECMA-167 4/14.6.8): bits 0-2 the allocation descriptors' type, 0 for
// short_ad, 3 when the data are in the entry itself.
constexpr uint16_t kIcbFlagsEmbedded = 3;
constexpr uint16_t kIcbFlagNonRelocatable = 1u << 4;
constexpr uint16_t kIcbFlagArchive = 1u << 5;
constexpr uint16_t kIcbFlagContiguous = 1u << 9;
// Every entry: short_ad descriptors, non-relocatable, archive, contiguous.
constexpr uint16_t kIcbFlagsRecorded = kIcbFlagNonRelocatable | kIcbFlagArchive | kIcbFlagContiguous;
static_assert(kIcbFlagsRecorded == 0x230);

constexpr uint32_t kFileEntryFixedSize = sizeof(FileEntry);
// Uid and Gid of every entry: no owner (OSTA UDF 3.3.3.1).
constexpr uint32_t kNoOwner = 0xFFFFFFFF;
// An entry whose identifiers fit beside it in its block takes them in
// (OSTA UDF 2.3.10); the CRC then stops at byte 176.
constexpr uint16_t kFileEntryCrcLengthEmbedded = kFileEntryFixedSize - sizeof(DescriptorTag);

// A short_ad holds 30 bits of length (ECMA-167 4/14.14.1.1), so one extent
// cannot describe 2^30 bytes or more. Such a data run is split into extents
// of the largest whole number of blocks below 2^30, the last holding the rest.
constexpr uint64_t kSingleExtentLimit = uint64_t{1} << 30;
constexpr uint64_t kLargestExtentLength = kSingleExtentLimit - kBlockSize;
// The entry and its descriptors stay within the entry's one block.
constexpr uint32_t kMaxAllocationDescriptors = (kBlockSize - kFileEntryFixedSize) / sizeof(ShortAd);
// Number of short_ads a data run of length bytes takes: 1 below 2^30.
uint32_t AllocationDescriptorsFor(uint64_t length);

// The file entry as written: the fixed part with its allocation descriptors
// right behind it, in one buffer. A new record holds one descriptor, all zero.
// An entry of one descriptor (any file below 1 GiB, any directory) is kept
// inside the record itself; only an entry of several takes a buffer of its
// own, with room for as many as fit beside the entry in its block.
class FileEntryRecord {
public:
    FileEntryRecord() = default;
    FileEntryRecord(const FileEntryRecord&) = delete;
    FileEntryRecord& operator=(const FileEntryRecord&) = delete;

    FileEntry& Fields() { return several_ ? several_->fields : one_.fields; }
    const FileEntry& Fields() const { return several_ ? several_->fields : one_.fields; }
    uint32_t AllocationDescriptorCount() const { return several_ ? several_->count : 1; }
    ShortAd& AllocationDescriptor(uint32_t index) {
        return several_ ? several_->descriptors[index] : one_.descriptor;
    }
    const ShortAd& AllocationDescriptor(uint32_t index) const {
        return several_ ? several_->descriptors[index] : one_.descriptor;
    }
    // Room for count descriptors (1 to kMaxAllocationDescriptors); the fixed
    // part and the descriptors that stay keep their values, new ones are zero.
    void SetAllocationDescriptorCount(uint32_t count);

    // The fixed part and every descriptor: 176 + 8 x count bytes.
    const void* Bytes() const {
        return several_ ? static_cast<const void*>(&several_->fields) : static_cast<const void*>(&one_.fields);
    }
    uint32_t Size() const { return kFileEntryFixedSize + AllocationDescriptorCount() * sizeof(ShortAd); }

private:
    // The fixed part and one descriptor, back to back as written.
    struct OneExtentEntry {
        FileEntry fields;
        ShortAd descriptor;
    };
    static_assert(offsetof(OneExtentEntry, descriptor) == kFileEntryFixedSize);
    // The fixed part and up to a block's worth of descriptors, back to back;
    // the count of those in use follows them.
    struct SeveralExtentEntry {
        FileEntry fields;
        ShortAd descriptors[kMaxAllocationDescriptors];
        uint32_t count;
    };
    static_assert(offsetof(SeveralExtentEntry, descriptors) == kFileEntryFixedSize);

    OneExtentEntry one_{};
    // Null while the entry has one descriptor.
    std::unique_ptr<SeveralExtentEntry> several_;
};

// The process-wide unique-ID counter of the file entries: 16 when the library
// is loaded (OSTA UDF 3.2.1.1 keeps 0 to 15 for the root and special uses),
// never reset. Returns the next value and advances the counter.
uint64_t NextUniqueId();
