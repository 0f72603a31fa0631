#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "entry/host_path.h"
#include "foundation/platform.h"
#include "maker/allocation.h"
#include "foundation/record_pool.h"
#include "udf/file_entry.h"

// A file or directory of the image while it is planned: the fields of its
// file entry that differ from one entry to the next, its host path and the
// two allocation records (its entry block and its data run), which belong to
// the maker's allocation list. The entry itself is made from those fields
// when it is read or written: a million files would otherwise hold a million
// entries of nearly the same 184 bytes until the write.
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
    // The host path: the node's own, or its folder's path and its name.
    HostPath Path() const;
    // The last component of Path().
    StringView Name() const;
    bool IsEmbedded() const { return embedded_; }
    // Bytes written for the entry: 176 when embedded, else 176 + 8 per descriptor.
    uint32_t EntryWriteSize() const;
    // The entry as it stands, made afresh into a record of the calling
    // thread: valid until the next Record, SealEntry or PrepareEntry of any
    // node on that thread. Sealed once PrepareEntry or SealEntry has run.
    const FileEntryRecord& Record() const;

    // Seals the entry for its final blocks; returns the EntryWriteSize bytes
    // to write. Only after every block position is final.
    const void* PrepareEntry();
    // The same, as the whole record (valid as Record's).
    const FileEntryRecord& SealEntry();

protected:
    FileEntryNode(const HostPath& path, AllocationRecord* data, uint32_t blockCount);
    // A node without a path yet.
    FileEntryNode(AllocationRecord* data, uint32_t blockCount);

    // Flags, file type, owner, permissions and times from the host's answer.
    void FillFromHost(uint8_t fileType, uint32_t mode, int64_t accessTime, int64_t modificationTime);
    // Describes the data run of length bytes from DataStartBlock with as many
    // short_ads as it takes.
    void DescribeData(uint64_t length);

    // The record of the calling thread, filled from the fields below; sealed
    // for the entry block when sealed is set.
    FileEntryRecord& MakeRecord(bool sealed) const;

    // A path of its own (null when the node has none) or, when folder_ is
    // set, the folder's path and name_: a file of a folder holds no copy of
    // its folder's path.
    std::unique_ptr<HostPath> path_;
    const HostPath* folder_ = nullptr;
    const char* name_ = nullptr;
    uint64_t informationLength_ = 0;
    uint64_t uniqueId_ = 0;
    // The host's times, in seconds: converted to local time as the entry is
    // made, on the thread that writes it, not on the threads that examine
    // the files. In a zone with summer time every conversion takes the C
    // library's one lock, and a walk's examining threads would wait for it.
    int64_t accessHostTime_ = 0;
    int64_t modificationHostTime_ = 0;
    uint32_t permissions_ = 0;
    uint16_t fileLinkCount_ = 1;
    uint8_t fileType_ = kFileTypeFile;
    // FillFromHost has run: the flags, owner, permissions and times are set.
    bool fromHost_ = false;
    // DescribeData has run: the data run takes as many short_ads as
    // informationLength_ needs, else one of length 0.
    bool described_ = false;
    // Logical Blocks Recorded is blockCount_ (else 0).
    bool blocksRecorded_ = false;
    // PrepareEntry has run.
    bool sealed_ = false;
    AllocationRecord* entryAllocation_ = nullptr;
    AllocationRecord* dataAllocation_;
    uint32_t blockCount_;
    bool embedded_ = false;
};

// A layout element whose data take room on the disc: a file, a place-holder
// or an empty element of non-zero size. An image has one per file, so nodes
// made with new come from a RecordPool.
class FileNode final : public FileEntryNode {
public:
    // data: the run the maker reserved, blockCount its Count (at least 1).
    FileNode(AllocationRecord* data, uint32_t blockCount);

    // The class is final, so size is always that of a node.
    static void* operator new(std::size_t) { return RecordPool<FileNode>::Take(); }
    static void operator delete(void* node) noexcept { RecordPool<FileNode>::Give(node); }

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
    void SetSourcePath(const HostPath& path);
    // The same for the file name in the folder at folder: both must outlive
    // the node.
    void SetSourcePath(const HostPath& folder, const char* name);
    // Fills the entry from the host file at Path(); raises as ReadSourceAttributes.
    void ExamineSource();
    // Fills the entry from status, what the host reported of the file at
    // Path() earlier; raises code 1 as ReadSourceAttributes. Like
    // ExamineSource, on any one thread.
    void TakeSourceStatus(const HostFileStatus& status);
};
