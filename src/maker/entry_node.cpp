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
constexpr uint32_t kBlocksPerLargestExtent = kLargestExtentLength / kBlockSize;

// A file's time as the entry records it: in local time, or, when the build's
// time is fixed, in UTC and no later than that time, so that the same tree
// gives the same entries whenever and wherever it is built.
void MakeFileTimestamp(int64_t hostTime, Timestamp& stamp) {
    const std::optional<int64_t>& fixed = BuildSettings::Instance()->FixedTime();
    if (fixed)
        MakeUtcTimestamp(static_cast<std::time_t>(std::min(hostTime, *fixed)), stamp);
    else
        MakeTimestamp(static_cast<std::time_t>(hostTime), stamp);
}

}  // namespace

// --- FileEntryNode ------------------------------------------------------

FileEntryNode::FileEntryNode(const HostPath& path, AllocationRecord* data, uint32_t blockCount)
    : path_(path), dataAllocation_(data), blockCount_(blockCount) {
    FileEntry& entry = record_.Fields();
    entry.descriptorTag.tagIdentifier = static_cast<uint16_t>(TagId::FileEntry);
    entry.descriptorTag.descriptorVersion = kDescriptorVersion;
    entry.descriptorTag.tagSerialNumber = kTagSerialNumber;
    entry.descriptorTag.descriptorCrcLength = static_cast<uint16_t>(record_.Size() - sizeof(DescriptorTag));
    entry.icbTag.strategyType = kIcbStrategyType4;
    entry.icbTag.maximumNumberOfEntries = kIcbMaximumNumberOfEntries;
    entry.icbTag.fileType = kFileTypeFile;
    entry.fileLinkCount = 1;
    entry.checkpoint = kCheckpoint;
    SetRegid(entry.implementationIdentifier, kRegidFlagsNone, kImplementationIdentifier,
             kImplementationIdentifierSuffix);
    entry.lengthOfAllocationDescriptors = sizeof(ShortAd);
}

FileEntryNode::~FileEntryNode() = default;

uint32_t FileEntryNode::DataStartBlock() const {
    return dataAllocation_->Start();
}

uint32_t FileEntryNode::EntryWriteSize() const {
    return embedded_ ? kFileEntryFixedSize : record_.Size();
}

void FileEntryNode::FillFromHost(uint8_t fileType, uint32_t mode, int64_t accessTime, int64_t modificationTime) {
    FileEntry& entry = record_.Fields();
    entry.icbTag.flags = static_cast<uint16_t>(entry.icbTag.flags | kIcbFlagsRecorded);
    entry.icbTag.fileType = fileType;
    entry.uid = kNoOwner;
    entry.gid = kNoOwner;
    entry.permissions = PermissionsFromMode(mode);
    MakeFileTimestamp(accessTime, entry.accessTime);
    MakeFileTimestamp(modificationTime, entry.modificationTime);
    entry.attributeTime = entry.modificationTime;
}

void FileEntryNode::DescribeData(uint64_t length) {
    uint32_t count = AllocationDescriptorsFor(length);
    record_.SetAllocationDescriptorCount(count);
    record_.Fields().lengthOfAllocationDescriptors = count * static_cast<uint32_t>(sizeof(ShortAd));
    for (uint32_t i = 0; i + 1 < count; ++i)
        record_.AllocationDescriptor(i).extentLength = static_cast<uint32_t>(kLargestExtentLength);
    uint64_t rest = length - uint64_t{count - 1} * kLargestExtentLength;
    record_.AllocationDescriptor(count - 1).extentLength = static_cast<uint32_t>(rest);
}

const void* FileEntryNode::PrepareEntry() {
    // The extents of one data run follow each other block by block.
    uint32_t position = DataStartBlock();
    for (uint32_t i = 0; i < record_.AllocationDescriptorCount(); ++i, position += kBlocksPerLargestExtent)
        record_.AllocationDescriptor(i).extentPosition = position;
    uint16_t crcLength = embedded_ ? kFileEntryCrcLengthEmbedded
                                   : static_cast<uint16_t>(record_.Size() - sizeof(DescriptorTag));
    const uint8_t* bytes = static_cast<const uint8_t*>(record_.Bytes());
    FinalizeTag(record_.Fields().descriptorTag, TagId::FileEntry, EntryBlock(), bytes + sizeof(DescriptorTag),
                crcLength);
    return bytes;
}

// --- FileNode -----------------------------------------------------------

namespace {

// The path of a file node until the walk gives it its own.
const HostPath& NoPathYet() {
    static const HostPath path;
    return path;
}

}  // namespace

FileNode::FileNode(AllocationRecord* data, uint32_t blockCount) : FileEntryNode(NoPathYet(), data, blockCount) {
    record_.Fields().uniqueId = NextUniqueId();
}

void FileNode::ReadSourceAttributes(const HostPath& path) {
    SetSourcePath(path);
    ExamineSource();
}

void FileNode::ExamineSource() {
    HostFileStatus status;
    if (!QueryHostFile(path_.CStr(), status))
        throw CDiskImageException(0, path_);
    TakeSourceStatus(status);
}

void FileNode::TakeSourceStatus(const HostFileStatus& status) {
    uint64_t size = status.size;
    // The file grew after the layout reserved its blocks.
    if (size > uint64_t{blockCount_} * kBlockSize)
        throw CDiskImageException(1, path_);
    // More extents than fit beside the entry in its block (a run of about
    // 250 GB): the entry would overrun into the next block.
    if (AllocationDescriptorsFor(size) > kMaxAllocationDescriptors)
        throw CDiskImageException(1, path_);
    FillFromHost(kFileTypeFile, status.mode, status.accessTime, status.modificationTime);
    FileEntry& entry = record_.Fields();
    entry.logicalBlocksRecorded = blockCount_;
    entry.informationLength = size;
    DescribeData(size);
}
