#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "entry/host_path.h"
#include "foundation/list.h"
#include "maker/allocation.h"
#include "udf/file_identifier.h"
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

// A file or directory of the image while it is planned: its file entry, its
// host path and the two allocation records (its entry block and its data
// run), which belong to the maker's allocation list.
class FileEntryNode {
public:
    FileEntryNode(const FileEntryNode&) = delete;
    FileEntryNode& operator=(const FileEntryNode&) = delete;
    virtual ~FileEntryNode();

    virtual uint32_t DataStartBlock() const;
    virtual bool IsDirectoryNode() const = 0;

    void SetEntryAllocation(AllocationRecord* record) { entryAllocation_ = record; }
    // True once the walk has given the node an entry block.
    bool HasEntryAllocation() const { return entryAllocation_ != nullptr; }
    uint32_t EntryBlock() const { return entryAllocation_->Start(); }
    uint32_t BlockCount() const { return blockCount_; }
    const HostPath& Path() const { return path_; }
    bool IsEmbedded() const { return embedded_; }
    // Bytes written for the entry: 176 when embedded, else 176 + 8 per descriptor.
    uint32_t EntryWriteSize() const;
    const FileEntryRecord& Record() const { return record_; }

    // Seals the entry for its final blocks; returns the EntryWriteSize bytes
    // to write. Only after every block position is final.
    const void* PrepareEntry();

protected:
    FileEntryNode(const HostPath& path, AllocationRecord* data, uint32_t blockCount);

    // Flags, file type, owner, permissions and times from the host's answer.
    void FillFromHost(uint8_t fileType, uint32_t mode, int64_t accessTime, int64_t modificationTime);
    // Describes the data run of length bytes from DataStartBlock with as many
    // short_ads as it takes.
    void DescribeData(uint64_t length);

    FileEntryRecord record_;
    HostPath path_;
    AllocationRecord* entryAllocation_ = nullptr;
    AllocationRecord* dataAllocation_;
    uint32_t blockCount_;
    bool embedded_ = false;
};

// A layout element whose data take room on the disc: a file, a place-holder
// or an empty element of non-zero size.
class FileNode : public FileEntryNode {
public:
    // data: the run the maker reserved, blockCount its Count (at least 1).
    FileNode(AllocationRecord* data, uint32_t blockCount);

    bool IsDirectoryNode() const override { return false; }

    // Takes over path and fills the entry from the host file at its full
    // text. Raises code 0 when the host cannot report on it and code 1 when
    // it is larger than BlockCount blocks.
    void ReadSourceAttributes(const HostPath& path);

    // ReadSourceAttributes in two steps, for a walk that has its files
    // examined on other threads: SetSourcePath on the walk's thread, then
    // ExamineSource once, on any one thread. ExamineSource writes the entry
    // record alone, so the walk may go on reading the path and the entry
    // block meanwhile.
    void SetSourcePath(const HostPath& path) { path_ = path; }
    // Fills the entry from the host file at Path(); raises as ReadSourceAttributes.
    void ExamineSource();
};

// A directory of the tree with its identifiers.
class DirectoryNode : public FileEntryNode {
public:
    // Queries the folder at path; raises code 0 when the host cannot report on
    // it. data is the directory's data run, created with 0 blocks.
    DirectoryNode(const HostPath& path, AllocationRecord* data, bool root);

    bool IsDirectoryNode() const override { return true; }

    // Appends record and counts it in the Information Length (and, for a
    // subdirectory, in the link count).
    void AddIdentifier(FileIdentifierRecord* record);
    // Keeps the identifiers out of the entry's block even when they would fit.
    void NeverEmbed() { neverEmbed_ = true; }
    // After the last AddIdentifier: fixes the block count and the embedding.
    void CompleteDirectory();

    List<FileIdentifierRecord>& Identifiers() { return identifiers_; }
    const List<FileIdentifierRecord>& Identifiers() const { return identifiers_; }

private:
    List<FileIdentifierRecord> identifiers_;
    bool neverEmbed_ = false;
};
