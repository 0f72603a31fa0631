/*
 * Keeps what a file or directory entry needs as plain members and builds the on-disc record from
 * them on demand. Attributes come from the host through FillFromHost, the length through
 * DescribeData, and MakeRecord turns both into a record. Record gives a provisional one until
 * SealEntry has run; sealing needs final block positions, so the allocation list must be laid out
 * first. The records returned share one buffer per thread, so each must be used before the next is
 * made on that thread.
 */
#include "maker/entry_node.h"

#include <algorithm>

#include "entry/build_settings.h"
#include "entry/disk_image_exception.h"
#include "foundation/platform.h"
#include "udf/constants.h"

namespace {

constexpr uint16_t kDescriptorVersion = 2;
constexpr uint16_t kTagSerialNumber = 1;
constexpr uint16_t kIcbMaximumNumberOfEntries = 1;
constexpr uint32_t kCheckpoint = 1;
// The distance in blocks between the starts of two neighbouring extents of one data run.
constexpr uint32_t kBlocksPerLargestExtent = kLargestExtentLength / kBlockSize;

// A file's time as the entry records it: in local time, or, when the build's
// time is fixed, in UTC and no later than that time, so that the same tree
// gives the same entries whenever and wherever it is built.
void MakeFileTimestamp(int64_t hostTime, Timestamp& stamp) {
    const std::optional<int64_t>& fixed = BuildSettings::Instance()->FixedTime();
    // With a fixed time of 1000, a host time of 1500 is recorded as 1000 and one of 900 stays 900.
    if (fixed)
        MakeUtcTimestamp(static_cast<std::time_t>(std::min(hostTime, *fixed)), stamp);
    else
        MakeTimestamp(static_cast<std::time_t>(hostTime), stamp);
}

}  // namespace

// --- FileEntryNode ------------------------------------------------------

FileEntryNode::FileEntryNode(const HostPath& path, AllocationRecord* data, uint32_t blockCount)
    : path_(std::make_unique<HostPath>(path)), dataAllocation_(data), blockCount_(blockCount) {}

// A node made this way has no path yet: Path and Name give empty results until a source path is
// set.
FileEntryNode::FileEntryNode(AllocationRecord* data, uint32_t blockCount)
    : dataAllocation_(data), blockCount_(blockCount) {}

HostPath FileEntryNode::Path() const {
    // A folder takes precedence over a path of the node's own, so whoever sets one must clear the
    // other.
    if (folder_ != nullptr)
        return HostPath(*folder_, StringView(name_));
    return path_ ? *path_ : HostPath();
}

StringView FileEntryNode::Name() const {
    if (folder_ != nullptr)
        return StringView(name_);
    return path_ ? path_->Leaf() : StringView("");
}

FileEntryNode::~FileEntryNode() = default;

// Reads the run's start afresh at each call; it is 0 until AssignPositions has placed the run.
uint32_t FileEntryNode::DataStartBlock() const {
    return dataAllocation_->Start();
}

uint32_t FileEntryNode::EntryWriteSize() const {
    if (embedded_)
        return kFileEntryFixedSize;
    // Must match the descriptor count in MakeRecord, or the size written and the record built
    // would disagree. An entry not yet described has one empty descriptor.
    uint32_t count = described_ ? AllocationDescriptorsFor(informationLength_) : 1;
    return kFileEntryFixedSize + count * static_cast<uint32_t>(sizeof(ShortAd));
}

// Keeps the times as the host gave them; MakeRecord converts them each time it builds the entry.
void FileEntryNode::FillFromHost(uint8_t fileType, uint32_t mode, int64_t accessTime, int64_t modificationTime) {
    fromHost_ = true;
    fileType_ = fileType;
    permissions_ = PermissionsFromMode(mode);
    accessHostTime_ = accessTime;
    modificationHostTime_ = modificationTime;
}

void FileEntryNode::DescribeData(uint64_t length) {
    informationLength_ = length;
    described_ = true;
}

FileEntryRecord& FileEntryNode::MakeRecord(bool sealed) const {
    // One record per thread, made afresh for each entry.
    thread_local FileEntryRecord record;
    uint32_t count = described_ ? AllocationDescriptorsFor(informationLength_) : 1;
    record.SetAllocationDescriptorCount(count);
    FileEntry& entry = record.Fields();
    // The buffer still holds the last entry made on this thread. Resetting it keeps that entry's
    // owner, times and permissions out of a node that has no host attributes.
    entry = FileEntry();
    entry.descriptorTag.tagIdentifier = static_cast<uint16_t>(TagId::FileEntry);
    entry.descriptorTag.descriptorVersion = kDescriptorVersion;
    entry.descriptorTag.tagSerialNumber = kTagSerialNumber;
    entry.icbTag.strategyType = kIcbStrategyType4;
    entry.icbTag.maximumNumberOfEntries = kIcbMaximumNumberOfEntries;
    entry.icbTag.fileType = fileType_;
    if (fromHost_) {
        entry.icbTag.flags = kIcbFlagsRecorded;
        entry.uid = kNoOwner;
        entry.gid = kNoOwner;
        entry.permissions = permissions_;
        MakeFileTimestamp(accessHostTime_, entry.accessTime);
        MakeFileTimestamp(modificationHostTime_, entry.modificationTime);
        entry.attributeTime = entry.modificationTime;
    }
    entry.fileLinkCount = fileLinkCount_;
    entry.informationLength = informationLength_;
    // Stays 0 until the node's size has been settled, even though blocks may already be reserved.
    entry.logicalBlocksRecorded = blocksRecorded_ ? blockCount_ : 0;
    entry.checkpoint = kCheckpoint;
    SetRegid(entry.implementationIdentifier, kRegidFlagsNone, kImplementationIdentifier,
             kImplementationIdentifierSuffix);
    entry.uniqueId = uniqueId_;
    if (embedded_) {
        // Added to the flags rather than assigned, so that those set above for a host file or
        // folder survive.
        entry.icbTag.flags = static_cast<uint16_t>(entry.icbTag.flags | kIcbFlagsEmbedded);
        entry.descriptorTag.descriptorCrcLength = kFileEntryCrcLengthEmbedded;
        // The identifiers stand where the descriptors would, so their total length is recorded
        // here.
        entry.lengthOfAllocationDescriptors = static_cast<uint32_t>(informationLength_);
    } else {
        // Until the seal, the CRC length of an entry of one descriptor.
        entry.descriptorTag.descriptorCrcLength =
            static_cast<uint16_t>(kFileEntryFixedSize + sizeof(ShortAd) - sizeof(DescriptorTag));
        entry.lengthOfAllocationDescriptors = count * static_cast<uint32_t>(sizeof(ShortAd));
    }
    // The extents of one data run follow each other block by block, each of
    // the largest length but the last, which holds the rest.
    for (uint32_t i = 0; i < count; ++i)
        record.AllocationDescriptor(i) = ShortAd();
    if (described_) {
        for (uint32_t i = 0; i + 1 < count; ++i)
            record.AllocationDescriptor(i).extentLength = static_cast<uint32_t>(kLargestExtentLength);
        // With L as the largest length, 3 descriptors and a length of 2.5 L give L, L and 0.5 L.
        // The product is taken in 64 bits because it can pass 4 GB.
        uint64_t rest = informationLength_ - uint64_t{count - 1} * kLargestExtentLength;
        record.AllocationDescriptor(count - 1).extentLength = static_cast<uint32_t>(rest);
    }
    if (sealed) {
        // A run starting at block 100 puts its extents at 100, 100 + kBlocksPerLargestExtent, and
        // so on.
        uint32_t position = DataStartBlock();
        for (uint32_t i = 0; i < count; ++i, position += kBlocksPerLargestExtent)
            record.AllocationDescriptor(i).extentPosition = position;
        uint16_t crcLength = embedded_ ? kFileEntryCrcLengthEmbedded
                                       : static_cast<uint16_t>(record.Size() - sizeof(DescriptorTag));
        const uint8_t* bytes = static_cast<const uint8_t*>(record.Bytes());
        // Comes last because the checksum covers the bytes after the tag: a field changed later
        // would no longer match it.
        FinalizeTag(entry.descriptorTag, TagId::FileEntry, EntryBlock(), bytes + sizeof(DescriptorTag), crcLength);
    }
    return record;
}

const FileEntryRecord& FileEntryNode::Record() const {
    return MakeRecord(sealed_);
}

// Remembers the seal, so later calls to Record also give positions and a finished tag, worked out
// again from the members.
const FileEntryRecord& FileEntryNode::SealEntry() {
    sealed_ = true;
    return MakeRecord(true);
}

const void* FileEntryNode::PrepareEntry() {
    return SealEntry().Bytes();
}

// --- FileNode -----------------------------------------------------------

FileNode::FileNode(AllocationRecord* data, uint32_t blockCount) : FileEntryNode(data, blockCount) {
    uniqueId_ = NextUniqueId();
}

void FileNode::ReadSourceAttributes(const HostPath& path) {
    SetSourcePath(path);
    ExamineSource();
}

void FileNode::SetSourcePath(const HostPath& path) {
    path_ = std::make_unique<HostPath>(path);
    // Path and Name look at the folder first, so one left here would hide the new path.
    folder_ = nullptr;
    name_ = nullptr;
}

void FileNode::SetSourcePath(const HostPath& folder, const char* name) {
    path_.reset();
    // Only the folder's address is kept, so the folder's path must outlive this node or its next
    // source path.
    folder_ = &folder;
    name_ = name;
}

// Needs a source path set beforehand. The path is put together once and serves both the query and
// the exception.
void FileNode::ExamineSource() {
    HostFileStatus status;
    const HostPath path = Path();
    if (!QueryHostFile(path.CStr(), status))
        throw CDiskImageException(0, path);
    TakeSourceStatus(status);
}

// Both checks come before any member changes, so a refused file leaves the node as it was. A file
// that shrank is accepted with its new length, while its block count stays as reserved.
void FileNode::TakeSourceStatus(const HostFileStatus& status) {
    uint64_t size = status.size;
    // The file grew after the layout reserved its blocks.
    if (size > uint64_t{blockCount_} * kBlockSize)
        throw CDiskImageException(1, Path());
    // More extents than fit beside the entry in its block (a run of about
    // 250 GB): the entry would overrun into the next block.
    if (AllocationDescriptorsFor(size) > kMaxAllocationDescriptors)
        throw CDiskImageException(1, Path());
    FillFromHost(kFileTypeFile, status.mode, status.accessTime, status.modificationTime);
    blocksRecorded_ = true;
    DescribeData(size);
}
