#include "maker/identifier_node.h"

#include "maker/entry_node.h"

FileIdentifierNode::FileIdentifierNode(FileEntryNode* target, bool parent)
    : record_(target->Name(), target->IsDirectoryNode(), parent), target_(target) {}

const void* FileIdentifierNode::PrepareIdentifier(uint32_t location) {
    return record_.PrepareIdentifier(location, target_->EntryBlock());
}
