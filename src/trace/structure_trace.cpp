#include "trace/structure_trace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/platform.h"
#include "trace/descriptor_dump.h"
#include "trace/dump_lines.h"

namespace {

// The size each kind shows when the producer passes none: the size of the
// record as written (a file entry with its one short_ad, a file identifier
// with its whole name holder).
constexpr unsigned kVolumeStructureDescriptorSize = sizeof(VolumeStructureDescriptor);
constexpr unsigned kVolumeDescriptorSize = 512;
constexpr unsigned kLogicalVolumeDescriptorSize = sizeof(LogicalVolumeDescriptor);
constexpr unsigned kUnallocatedSpaceDescriptorSize = sizeof(UnallocatedSpaceDescriptor);
constexpr unsigned kIntegrityDescriptorSize = sizeof(LogicalVolumeIntegrityDescriptor);
constexpr unsigned kFileEntrySize = sizeof(FileEntry) + sizeof(ShortAd);
constexpr unsigned kFileDataStartSize = 28;
constexpr unsigned kFileIdentifierSize = sizeof(FileIdentifierDescriptor);

static_assert(kVolumeStructureDescriptorSize == 2048);
static_assert(kLogicalVolumeDescriptorSize == 446);
static_assert(kUnallocatedSpaceDescriptorSize == 24);
static_assert(kIntegrityDescriptorSize == 152);
static_assert(kFileEntrySize == 184);
static_assert(kFileIdentifierSize == 296);

constexpr std::size_t kStreamBufferSize = 256 * 1024;

}  // namespace

StructureTrace::StructureTrace() : file_(nullptr), buffer_(nullptr), enabled_(false), written_(false) {}

StructureTrace::~StructureTrace() {
    if (file_ != nullptr)
        std::fclose(file_);
    delete[] buffer_;
}

bool StructureTrace::OpenTraceFile(const StringView& name) {
    if (name.Length() == 0)
        return enabled_;
    // A stream that is open already is not opened again: the attempt fails and
    // leaves the trace disabled.
    if (file_ != nullptr) {
        enabled_ = false;
        return enabled_;
    }
    // A text stream: each "\n" becomes the host's line end (CR LF on Windows).
    file_ = OpenHostFile(name.CStr(), "w");
    enabled_ = file_ != nullptr;
    // Without memory for it the stream keeps the C library's own buffer.
    if (enabled_ && buffer_ == nullptr)
        buffer_ = new (std::nothrow) char[kStreamBufferSize];
    if (enabled_ && buffer_ != nullptr)
        std::setvbuf(file_, buffer_, _IOFBF, kStreamBufferSize);
    return enabled_;
}

template <typename Dump>
bool StructureTrace::Add(const Dump& dump, unsigned defaultSize, unsigned sector, unsigned size, unsigned offset) {
    if (!enabled_)
        return false;
    if (size == kTraceNoSize)
        size = defaultSize;
    // The text is put together in a buffer kept from record to record; the
    // record's copy takes a buffer of the text's own size.
    scratch_.Truncate(0);
    char header[64];
    std::size_t length = 0;
    const auto put = [&](const char* text, std::size_t count) {
        std::memcpy(header + length, text, count);
        length += count;
    };
    put("[Sector ", 8);
    length += FormatNumber(header + length, sector, NumberFormat::Decimal);
    put("][Offset ", 9);
    length += FormatNumber(header + length, offset, NumberFormat::Decimal);
    put("][Size ", 7);
    length += FormatNumber(header + length, size, NumberFormat::Decimal);
    put("]\n", 2);
    scratch_.AppendCharacters(header, static_cast<unsigned>(length));
    dump.Dump(scratch_, String());
    records_.Append(new TraceRecord{String(scratch_), sector, offset});
    return true;
}

bool StructureTrace::AddRecord(const VolumeStructureDescriptor& record, unsigned sector, unsigned size,
                               unsigned offset) {
    return Add(DescriptorDump<VolumeStructureDescriptor>(&record), kVolumeStructureDescriptorSize, sector, size,
               offset);
}

bool StructureTrace::AddRecord(const AnchorVolumeDescriptorPointer& record, unsigned sector, unsigned size,
                               unsigned offset) {
    return Add(DescriptorDump<AnchorVolumeDescriptorPointer>(&record), kVolumeDescriptorSize, sector, size, offset);
}

bool StructureTrace::AddRecord(const PrimaryVolumeDescriptor& record, unsigned sector, unsigned size,
                               unsigned offset) {
    return Add(DescriptorDump<PrimaryVolumeDescriptor>(&record), kVolumeDescriptorSize, sector, size, offset);
}

bool StructureTrace::AddRecord(const ImplementationUseVolumeDescriptor& record, unsigned sector, unsigned size,
                               unsigned offset) {
    return Add(DescriptorDump<ImplementationUseVolumeDescriptor>(&record), kVolumeDescriptorSize, sector, size,
               offset);
}

bool StructureTrace::AddRecord(const PartitionDescriptor& record, unsigned sector, unsigned size,
                               unsigned offset) {
    return Add(DescriptorDump<PartitionDescriptor>(&record), kVolumeDescriptorSize, sector, size, offset);
}

bool StructureTrace::AddRecord(const LogicalVolumeDescriptor& record, unsigned sector, unsigned size,
                               unsigned offset) {
    return Add(DescriptorDump<LogicalVolumeDescriptor>(&record), kLogicalVolumeDescriptorSize, sector, size,
               offset);
}

bool StructureTrace::AddRecord(const UnallocatedSpaceDescriptor& record, unsigned sector, unsigned size,
                               unsigned offset) {
    return Add(DescriptorDump<UnallocatedSpaceDescriptor>(&record), kUnallocatedSpaceDescriptorSize, sector, size,
               offset);
}

bool StructureTrace::AddRecord(const TerminatingDescriptor& record, unsigned sector, unsigned size,
                               unsigned offset) {
    return Add(DescriptorDump<TerminatingDescriptor>(&record), kVolumeDescriptorSize, sector, size, offset);
}

bool StructureTrace::AddRecord(const LogicalVolumeIntegrityDescriptor& record, unsigned sector, unsigned size,
                               unsigned offset) {
    return Add(DescriptorDump<LogicalVolumeIntegrityDescriptor>(&record), kIntegrityDescriptorSize, sector, size,
               offset);
}

bool StructureTrace::AddRecord(const FileSetDescriptor& record, unsigned sector, unsigned size, unsigned offset) {
    return Add(DescriptorDump<FileSetDescriptor>(&record), kVolumeDescriptorSize, sector, size, offset);
}

bool StructureTrace::AddRecord(const FileEntryRecord& record, unsigned sector, unsigned size, unsigned offset) {
    return Add(DescriptorDump<FileEntryRecord>(&record), kFileEntrySize, sector, size, offset);
}

bool StructureTrace::AddRecord(const HostPath& path, unsigned sector, unsigned size, unsigned offset) {
    if (!enabled_)
        return false;
    const FileDataStart start{path.BelowRoot()};
    return Add(DescriptorDump<FileDataStart>(&start), kFileDataStartSize, sector, size, offset);
}

bool StructureTrace::AddRecord(const FileIdentifierDescriptor& record, unsigned sector, unsigned size,
                               unsigned offset) {
    return Add(DescriptorDump<FileIdentifierDescriptor>(&record), kFileIdentifierSize, sector, size, offset);
}

bool StructureTrace::AddRecord(const FileIdentifierRecord& record, unsigned sector, unsigned size,
                               unsigned offset) {
    if (!enabled_)
        return false;
    const StringView name = record.Target()->Path().Leaf();
    return Add(DescriptorDump<FileIdentifierRecord>(&record, &name), kFileIdentifierSize, sector, size,
               offset);
}

void StructureTrace::WriteTrace() {
    if (!enabled_ || written_)
        return;
    written_ = true;
    // Ascending (sector, offset); a stable sort keeps entries with equal keys
    // in their order of addition.
    std::vector<const TraceRecord*> ordered;
    ordered.reserve(static_cast<std::size_t>(records_.Count()));
    for (ListPosition at = records_.First(); at.IsValid(); at.Next())
        ordered.push_back(records_.ElementAt(at));
    std::stable_sort(ordered.begin(), ordered.end(), [](const TraceRecord* a, const TraceRecord* b) {
        return a->sector != b->sector ? a->sector < b->sector : a->offset < b->offset;
    });
    for (const TraceRecord* record : ordered)
        std::fwrite(record->text.CStr(), 1, record->text.Length(), file_);
    std::fflush(file_);
}
