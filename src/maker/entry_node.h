#pragma once

#include <cstdint>

#include "entry/host_path.h"
#include "foundation/platform.h"
#include "maker/allocation.h"
#include "udf/file_entry.h"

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
    // Fills the entry from status, what the host reported of the file at
    // Path() earlier; raises code 1 as ReadSourceAttributes. Like
    // ExamineSource, on any one thread.
    void TakeSourceStatus(const HostFileStatus& status);
};
