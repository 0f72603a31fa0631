#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <initializer_list>
#include <memory>
#include <vector>

#include "entry/host_path.h"
#include "foundation/string.h"
#include "udf/anchor.h"
#include "udf/file_entry.h"
#include "udf/file_identifier.h"
#include "udf/file_set.h"
#include "udf/integrity.h"
#include "udf/volume_descriptors.h"
#include "udf/volume_recognition.h"

// Passed as size when the producer has none: the header shows the kind's
// default size instead.
constexpr unsigned kTraceNoSize = 0xFFFFFFFF;

// The structure trace of one build: a text file listing every record the
// maker writes, by ascending (sector, offset), each with a field-by-field
// dump. It is enabled only once OpenTraceFile has created the file; while it
// is disabled AddRecord builds no text and returns false.
//
// Each entry keeps a copy of its record's bytes, not its text: the text of
// a few hundred thousand records takes ten times the room. A file entry
// keeps only the 4-byte words in which it differs from the first one. The entries are
// kept in order of addition and put in order once, by a stable sort, when
// the trace is written, each entry's text made as it is written: entries with
// equal (sector, offset) keep the order in which they were added.
class StructureTrace {
public:
    StructureTrace();
    StructureTrace(const StructureTrace&) = delete;
    StructureTrace& operator=(const StructureTrace&) = delete;
    // Closes the file (flushing it), then drops the entries.
    ~StructureTrace();

    // Creates (or truncates) the file name for writing. An empty name leaves
    // the trace disabled and creates nothing; so does a file that cannot be
    // created, without a word. A second call while the file is open fails
    // and disables the trace. Returns whether the trace is enabled.
    bool OpenTraceFile(const StringView& name);
    bool IsEnabled() const { return enabled_; }

    // One entry point per record kind. size kTraceNoSize shows the kind's
    // default size; the record is only read during the call.

    // Heading from the Standard Identifier: BEA01, NSR02 or TEA01. One whole sector.
    bool AddRecord(const VolumeStructureDescriptor& record, unsigned sector, unsigned size = kTraceNoSize,
                   unsigned offset = 0);
    bool AddRecord(const AnchorVolumeDescriptorPointer& record, unsigned sector, unsigned size = kTraceNoSize,
                   unsigned offset = 0);
    bool AddRecord(const PrimaryVolumeDescriptor& record, unsigned sector, unsigned size = kTraceNoSize,
                   unsigned offset = 0);
    bool AddRecord(const ImplementationUseVolumeDescriptor& record, unsigned sector,
                   unsigned size = kTraceNoSize, unsigned offset = 0);
    bool AddRecord(const PartitionDescriptor& record, unsigned sector, unsigned size = kTraceNoSize,
                   unsigned offset = 0);
    // 446 bytes: the fixed part and one partition map.
    bool AddRecord(const LogicalVolumeDescriptor& record, unsigned sector, unsigned size = kTraceNoSize,
                   unsigned offset = 0);
    bool AddRecord(const UnallocatedSpaceDescriptor& record, unsigned sector, unsigned size = kTraceNoSize,
                   unsigned offset = 0);
    bool AddRecord(const TerminatingDescriptor& record, unsigned sector, unsigned size = kTraceNoSize,
                   unsigned offset = 0);
    bool AddRecord(const LogicalVolumeIntegrityDescriptor& record, unsigned sector,
                   unsigned size = kTraceNoSize, unsigned offset = 0);
    bool AddRecord(const FileSetDescriptor& record, unsigned sector, unsigned size = kTraceNoSize,
                   unsigned offset = 0);
    // Every allocation descriptor of the entry is dumped. Default 184 bytes;
    // pass the size written for an entry of several descriptors.
    bool AddRecord(const FileEntryRecord& record, unsigned sector, unsigned size = kTraceNoSize,
                   unsigned offset = 0);
    // The start of a file's data, shown as the path's BelowRoot. 28 bytes.
    bool AddRecord(const HostPath& path, unsigned sector, unsigned size = kTraceNoSize, unsigned offset = 0);
    // A file identifier: pass its position within the sector as offset and its
    // IdentifierSize as size. The name is decoded from the descriptor's holder.
    bool AddRecord(const FileIdentifierDescriptor& record, unsigned sector, unsigned size = kTraceNoSize,
                   unsigned offset = 0);
    // The same, with the name the record was made from (its target's Leaf): a
    // name that was stored byte for byte, not being UTF-8, is shown as those
    // bytes.
    bool AddRecord(const FileIdentifierRecord& record, const StringView& sourceName, unsigned sector,
                   unsigned size = kTraceNoSize, unsigned offset = 0);

    // Writes every entry, in (sector, offset) order, to the file; once only.
    // Write errors are ignored.
    void WriteTrace();

private:
    // What an entry's bytes hold.
    enum class Kind : uint8_t {
        VolumeStructure,
        Anchor,
        Primary,
        ImplementationUse,
        Partition,
        LogicalVolume,
        UnallocatedSpace,
        Terminating,
        Integrity,
        FileSet,
        FileEntry,         // the fixed part and count allocation descriptors
        FileDataStart,     // the path below the root, NUL-terminated
        IdentifierRecord,  // the fixed part, L_FI bytes, the source name NUL-terminated
        IdentifierDescriptor,
    };
    struct Entry {
        unsigned sector;
        unsigned offset;
        unsigned size;
        uint32_t kind : 8;
        uint32_t count : 24;
        const uint8_t* bytes;
    };

    // Keeps an entry for a copy of the size bytes at each of the parts;
    // false when disabled.
    struct Part {
        const void* bytes;
        std::size_t size;
    };
    bool Add(Kind kind, uint32_t count, std::initializer_list<Part> parts, unsigned defaultSize, unsigned sector,
             unsigned size, unsigned offset);
    template <typename Record>
    bool AddCopy(Kind kind, const Record& record, unsigned defaultSize, unsigned sector, unsigned size,
                 unsigned offset);
    // Room for size bytes in the store, aligned for any record.
    uint8_t* Store(std::size_t size);
    // Appends the entry's header line and dump to out.
    void Format(const Entry& entry, String& out) const;

    std::deque<Entry> entries_;
    // The copies of the records, in blocks that never move.
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
    // The first file entry added, whole: the others are kept as their differences from it.
    std::vector<uint8_t> model_;
    uint8_t* free_ = nullptr;
    std::size_t room_ = 0;
    std::FILE* file_;
    // The stream's buffer, owned here: given none, the C library keeps one of
    // 4 KiB, and a trace of a few hundred megabytes went out 4 KiB per call.
    char* buffer_;
    bool enabled_;
    bool written_;
};
