#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/record_pool.h"
#include "udf/file_identifier.h"

class FileEntryNode;

// One entry of a directory while it is planned: the node of its target,
// whose entry block the identifier points at once the walk has placed it,
// and the length of its File Identifier. A directory holds one per entry;
// the name lives once, in the target's path, and the identifier's bytes are
// made from it when they are read or written: a million files would
// otherwise hold a million small buffers until the write.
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
    // 38 + L_FI rounded up to a multiple of 4: 40 for the parent entry.
    uint32_t IdentifierSize() const { return FileIdentifierSizeFor(lengthOfFileIdentifier_); }
    // File Characteristics: directory, parent entry.
    uint8_t Characteristics() const;

    // The record as it stands, made afresh into a record of the calling
    // thread: valid until the next Record or SealIdentifier of any node on
    // that thread. Sealed once SealIdentifier has run.
    const FileIdentifierRecord& Record() const;
    // Seals the record for the partition block in which it starts, pointing
    // at the target's entry block; returns it (valid as Record's). Only once
    // the target's entry block is final.
    const FileIdentifierRecord& SealIdentifier(uint32_t location);
    // The same; returns the IdentifierSize bytes to write.
    const void* PrepareIdentifier(uint32_t location) { return SealIdentifier(location).Bytes(); }

private:
    FileIdentifierRecord& MakeRecord() const;

    FileEntryNode* target_;
    uint32_t location_ = 0;  // the block the sealed record starts in
    uint8_t lengthOfFileIdentifier_;
    bool parent_;
    bool sealed_ = false;
};
