#pragma once

#include <cstdint>

#include "entry/host_path.h"
#include "foundation/list.h"
#include "maker/allocation.h"
#include "maker/entry_node.h"
#include "maker/identifier_node.h"

// A directory of the tree with its identifiers.
class DirectoryNode : public FileEntryNode {
public:
    // Queries the folder at path; raises code 0 when the host cannot report on
    // it. data is the directory's data run, created with 0 blocks.
    DirectoryNode(const HostPath& path, AllocationRecord* data, bool root);

    bool IsDirectoryNode() const override { return true; }
    // The folder's path, for the nodes of its files.
    const HostPath& FolderPath() const { return *path_; }

    // Appends identifier and counts its record in the Information Length
    // (and, for a subdirectory, in the link count).
    void AddIdentifier(FileIdentifierNode* identifier);
    // Keeps the identifiers out of the entry's block even when they would fit.
    void NeverEmbed() { neverEmbed_ = true; }
    // After the last AddIdentifier: fixes the block count and the embedding.
    void CompleteDirectory();

    List<FileIdentifierNode>& Identifiers() { return identifiers_; }
    const List<FileIdentifierNode>& Identifiers() const { return identifiers_; }

private:
    List<FileIdentifierNode> identifiers_;
    bool neverEmbed_ = false;
};
