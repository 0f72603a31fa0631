#include "maker/identifier_node.h"

#include <optional>

#include "maker/entry_node.h"

FileIdentifierNode::FileIdentifierNode(FileEntryNode* target, bool parent)
    : target_(target),
      lengthOfFileIdentifier_(static_cast<uint8_t>(FileIdentifierLength(target->Name(), parent))),
      parent_(parent) {}

uint8_t FileIdentifierNode::Characteristics() const {
    uint8_t characteristics = target_->IsDirectoryNode() ? kFileCharacteristicDirectory : 0;
    if (parent_)
        characteristics |= kFileCharacteristicParent;
    return characteristics;
}

FileIdentifierRecord& FileIdentifierNode::MakeRecord() const {
    // One record per thread, made again for each node: its buffer is as
    // large as the node's identifier, which the heap hands back at once.
    thread_local std::optional<FileIdentifierRecord> record;
    record.reset();
    record.emplace(target_->Name(), target_->IsDirectoryNode(), parent_);
    if (sealed_)
        record->PrepareIdentifier(location_, target_->EntryBlock());
    return *record;
}

const FileIdentifierRecord& FileIdentifierNode::Record() const {
    return MakeRecord();
}

const FileIdentifierRecord& FileIdentifierNode::SealIdentifier(uint32_t location) {
    location_ = location;
    sealed_ = true;
    return MakeRecord();
}
