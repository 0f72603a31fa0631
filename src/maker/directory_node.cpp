#include "maker/directory_node.h"

#include "entry/disk_image_exception.h"
#include "foundation/platform.h"

DirectoryNode::DirectoryNode(const HostPath& path, AllocationRecord* data, bool root)
    : FileEntryNode(path, data, 0) {
    HostFileStatus status;
    if (!QueryHostFile(path_.CStr(), status))
        throw CDiskImageException(0, path_);
    FillFromHost(kFileTypeDirectory, status.mode, status.accessTime, status.modificationTime);
    FileEntry& entry = record_.Fields();
    entry.informationLength = 0;
    // The root takes Unique ID 0 (OSTA UDF 3.2.1.1).
    entry.uniqueId = root ? 0 : NextUniqueId();
}

void DirectoryNode::AddIdentifier(FileIdentifierNode* identifier) {
    const FileIdentifierRecord& record = identifier->Record();
    FileEntry& entry = record_.Fields();
    entry.informationLength = entry.informationLength + record.IdentifierSize();
    uint8_t characteristics = record.Descriptor().fileCharacteristics;
    // Each subdirectory's parent entry names this directory (ECMA-167 4/14.9.6).
    if ((characteristics & kFileCharacteristicDirectory) != 0 && (characteristics & kFileCharacteristicParent) == 0)
        entry.fileLinkCount = static_cast<uint16_t>(entry.fileLinkCount + 1);
    identifiers_.Append(identifier);
}

void DirectoryNode::CompleteDirectory() {
    FileEntry& entry = record_.Fields();
    uint64_t length = entry.informationLength;
    if (!neverEmbed_ && length + kFileEntryFixedSize <= kBlockSize) {
        embedded_ = true;
        entry.icbTag.flags = static_cast<uint16_t>(entry.icbTag.flags | kIcbFlagsEmbedded);
        entry.descriptorTag.descriptorCrcLength = kFileEntryCrcLengthEmbedded;
        blockCount_ = 1;
        entry.lengthOfAllocationDescriptors = static_cast<uint32_t>(length);
    } else {
        // A length that fills its blocks exactly still gets one block more.
        blockCount_ = static_cast<uint32_t>(length / kBlockSize + 1);
        DescribeData(length);
        dataAllocation_->SetCount(blockCount_);
    }
    entry.logicalBlocksRecorded = blockCount_;
}
