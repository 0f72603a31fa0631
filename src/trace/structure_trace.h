#pragma once

#include <cstdio>

#include "build/host_path.h"
#include "foundation/list.h"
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

// One entry of the trace: its header line and dump, ready to be written, and
// the position it is sorted by.
struct TraceRecord {
    String text;
    unsigned sector;
    unsigned offset;
};

// The structure trace of one build: a text file listing every record the
// maker writes, by ascending (sector, offset), each with a field-by-field
// dump. It is enabled only once OpenTraceFile has created the file; while it
// is disabled AddRecord builds no text and returns false.
//
// The entries are kept in order of addition and put in order once, by a
// stable sort, when the trace is written: entries with equal (sector, offset)
// keep the order in which they were added.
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

    // Heading from the Standard Identifier: BEA01, NSR02 or TEA01. 2048 bytes.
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
    // The same, with the name its target's path gave: a name that was stored
    // byte for byte, not being UTF-8, is shown as those bytes.
    bool AddRecord(const FileIdentifierRecord& record, unsigned sector, unsigned size = kTraceNoSize,
                   unsigned offset = 0);

    // Writes every entry, in (sector, offset) order, to the file; once only.
    // Write errors are ignored.
    void WriteTrace();

private:
    // Header line plus body, appended to the entries; false when disabled.
    template <typename Dump>
    bool Add(const Dump& dump, unsigned defaultSize, unsigned sector, unsigned size, unsigned offset);

    List<TraceRecord> records_;
    // Where Add puts each record's text together.
    String scratch_;
    std::FILE* file_;
    // The stream's buffer, owned here: given none, the C library keeps one of
    // 4 KiB, and a trace of a few hundred megabytes went out 4 KiB per call.
    char* buffer_;
    bool enabled_;
    bool written_;
};
