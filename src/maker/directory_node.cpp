/*
 * Builds a directory's entry: the constructor takes the host folder's attributes, AddIdentifier
 * adds up record sizes, and CompleteDirectory turns the total into a block count and chooses where
 * the identifiers go. An identifier added after that would change the length but not the layout.
 */
#include "maker/directory_node.h"

#include "entry/disk_image_exception.h"
#include "foundation/platform.h"
#include "vekudfs/disc_rules.h"

DirectoryNode::DirectoryNode(const HostPath& path, AllocationRecord* data, bool root)
    : FileEntryNode(path, data, 0) {
    HostFileStatus status;
    if (!QueryHostFile(path_->CStr(), status))
        throw CDiskImageException(0, *path_);
    FillFromHost(kFileTypeDirectory, status.mode, status.accessTime, status.modificationTime);
    informationLength_ = 0;
    // The root takes Unique ID 0 (OSTA UDF 3.2.1.1).
    uniqueId_ = root ? 0 : NextUniqueId();
}

void DirectoryNode::AddIdentifier(FileIdentifierNode* identifier) {
    informationLength_ += identifier->IdentifierSize();
    const uint8_t characteristics = identifier->Characteristics();
    // Each subdirectory's parent entry names this directory (ECMA-167 4/14.9.6).
    if ((characteristics & kFileCharacteristicDirectory) != 0 && (characteristics & kFileCharacteristicParent) == 0)
        fileLinkCount_ = static_cast<uint16_t>(fileLinkCount_ + 1);
    identifiers_.Append(identifier);
}

void DirectoryNode::CompleteDirectory() {
    uint64_t length = informationLength_;
    // An embedded directory skips DescribeData and leaves its data run at the 0 blocks it was
    // created with; its one block is the entry's own.
    if (!neverEmbed_ && vekudfs::IdentifiersFitInEntry(length)) {
        embedded_ = true;
        blockCount_ = 1;
    } else {
        // A length that fills its blocks exactly still gets one block more.
        blockCount_ = static_cast<uint32_t>(vekudfs::DirectoryDataBlocks(length));
        // Marks the length as described, so that MakeRecord derives the extents from it instead of
        // leaving one empty descriptor.
        DescribeData(length);
        dataAllocation_->SetCount(blockCount_);
    }
    blocksRecorded_ = true;
}
