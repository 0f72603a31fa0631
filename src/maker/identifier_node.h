#pragma once

#include <cstddef>
#include <cstdint>

#include "maker/record_pool.h"
#include "udf/file_identifier.h"

class FileEntryNode;

// One entry of a directory while it is planned: its identifier record and
// the node of its target, whose entry block the record points at once the
// walk has placed it. A directory holds one per entry; the name lives once,
// in the target's path.
class FileIdentifierNode {
public:
    // The name is the Leaf of the target's path; the parent entry has none.
    FileIdentifierNode(FileEntryNode* target, bool parent);
    FileIdentifierNode(const FileIdentifierNode&) = delete;
    // One per directory entry: nodes made with new come from a RecordPool.
    static void* operator new(std::size_t) { return RecordPool<FileIdentifierNode>::Take(); }
    static void operator delete(void* node) noexcept { RecordPool<FileIdentifierNode>::Give(node); }
    FileIdentifierNode& operator=(const FileIdentifierNode&) = delete;

    FileEntryNode* Target() const { return target_; }
    const FileIdentifierRecord& Record() const { return record_; }

    // Seals the record for the partition block in which it starts, pointing
    // at the target's entry block; returns the IdentifierSize bytes to write.
    // Only once the target's entry block is final.
    const void* PrepareIdentifier(uint32_t location);

private:
    FileIdentifierRecord record_;
    FileEntryNode* target_;
};
