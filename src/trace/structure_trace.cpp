#include "trace/structure_trace.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>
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

static_assert(kVolumeStructureDescriptorSize == kBlockSize);
static_assert(kLogicalVolumeDescriptorSize == 446);
static_assert(kUnallocatedSpaceDescriptorSize == 24);
static_assert(kIntegrityDescriptorSize == 152);
static_assert(kFileEntrySize == 184);
static_assert(kFileIdentifierSize == 296);

constexpr std::size_t kStreamBufferSize = 256 * 1024;
// The copies of the records are kept in blocks of 1 MiB, each one aligned
// for any record.
constexpr std::size_t kStoreBlockSize = 1024 * 1024;
constexpr std::size_t kStoreAlignment = 8;
// The entries whose text one thread makes at a time while the trace is
// written, and the most threads that make it.
constexpr std::size_t kFormatBatch = 128;
// A file entry is kept as the 4-byte words in which it differs from the
// first one added; an entry and its descriptors fill one block at most.
constexpr std::size_t kEntryWordSize = 4;
constexpr std::size_t kMostEntryBytes = kBlockSize;
static_assert(kFileEntryFixedSize % kEntryWordSize == 0 && sizeof(ShortAd) % kEntryWordSize == 0);
static_assert(kFileEntryFixedSize + kMaxAllocationDescriptors * sizeof(ShortAd) <= kMostEntryBytes);
constexpr unsigned kMostFormatters = 8;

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
    file_ = OpenHostTextFileForWriting(name.CStr());
    enabled_ = file_ != nullptr;
    // Without memory for it the stream keeps the C library's own buffer.
    if (enabled_ && buffer_ == nullptr)
        buffer_ = new (std::nothrow) char[kStreamBufferSize];
    if (enabled_ && buffer_ != nullptr)
        std::setvbuf(file_, buffer_, _IOFBF, kStreamBufferSize);
    return enabled_;
}

uint8_t* StructureTrace::Store(std::size_t size) {
    size = (size + kStoreAlignment - 1) & ~(kStoreAlignment - 1);
    if (size > room_) {
        // A record larger than a quarter block gets a block of its own, so
        // that little room is left unused at the end of a block.
        const std::size_t blockSize = size > kStoreBlockSize / 4 ? size : kStoreBlockSize;
        blocks_.emplace_back(new uint8_t[blockSize]);
        if (blockSize != kStoreBlockSize)
            return blocks_.back().get();
        free_ = blocks_.back().get();
        room_ = blockSize;
    }
    uint8_t* at = free_;
    free_ += size;
    room_ -= size;
    return at;
}

bool StructureTrace::Add(Kind kind, uint32_t count, std::initializer_list<Part> parts, unsigned defaultSize,
                         unsigned sector, unsigned size, unsigned offset) {
    if (!enabled_)
        return false;
    std::size_t total = 0;
    for (const Part& part : parts)
        total += part.size;
    uint8_t* bytes = Store(total);
    uint8_t* at = bytes;
    for (const Part& part : parts) {
        if (part.size != 0)
            std::memcpy(at, part.bytes, part.size);
        at += part.size;
    }
    entries_.push_back(
        Entry{sector, offset, size == kTraceNoSize ? defaultSize : size, static_cast<uint32_t>(kind), count, bytes});
    return true;
}

template <typename Record>
bool StructureTrace::AddCopy(Kind kind, const Record& record, unsigned defaultSize, unsigned sector, unsigned size,
                             unsigned offset) {
    static_assert(std::is_trivially_copyable_v<Record> && alignof(Record) <= kStoreAlignment);
    return Add(kind, 0, {{&record, sizeof record}}, defaultSize, sector, size, offset);
}

bool StructureTrace::AddRecord(const VolumeStructureDescriptor& record, unsigned sector, unsigned size,
                               unsigned offset) {
    return AddCopy(Kind::VolumeStructure, record, kVolumeStructureDescriptorSize, sector, size, offset);
}

bool StructureTrace::AddRecord(const AnchorVolumeDescriptorPointer& record, unsigned sector, unsigned size,
                               unsigned offset) {
    return AddCopy(Kind::Anchor, record, kVolumeDescriptorSize, sector, size, offset);
}

bool StructureTrace::AddRecord(const PrimaryVolumeDescriptor& record, unsigned sector, unsigned size, unsigned offset) {
    return AddCopy(Kind::Primary, record, kVolumeDescriptorSize, sector, size, offset);
}

bool StructureTrace::AddRecord(const ImplementationUseVolumeDescriptor& record, unsigned sector, unsigned size,
                               unsigned offset) {
    return AddCopy(Kind::ImplementationUse, record, kVolumeDescriptorSize, sector, size, offset);
}

bool StructureTrace::AddRecord(const PartitionDescriptor& record, unsigned sector, unsigned size, unsigned offset) {
    return AddCopy(Kind::Partition, record, kVolumeDescriptorSize, sector, size, offset);
}

bool StructureTrace::AddRecord(const LogicalVolumeDescriptor& record, unsigned sector, unsigned size, unsigned offset) {
    return AddCopy(Kind::LogicalVolume, record, kLogicalVolumeDescriptorSize, sector, size, offset);
}

bool StructureTrace::AddRecord(const UnallocatedSpaceDescriptor& record, unsigned sector, unsigned size,
                               unsigned offset) {
    return AddCopy(Kind::UnallocatedSpace, record, kUnallocatedSpaceDescriptorSize, sector, size, offset);
}

bool StructureTrace::AddRecord(const TerminatingDescriptor& record, unsigned sector, unsigned size, unsigned offset) {
    return AddCopy(Kind::Terminating, record, kVolumeDescriptorSize, sector, size, offset);
}

bool StructureTrace::AddRecord(const LogicalVolumeIntegrityDescriptor& record, unsigned sector, unsigned size,
                               unsigned offset) {
    return AddCopy(Kind::Integrity, record, kIntegrityDescriptorSize, sector, size, offset);
}

bool StructureTrace::AddRecord(const FileSetDescriptor& record, unsigned sector, unsigned size, unsigned offset) {
    return AddCopy(Kind::FileSet, record, kVolumeDescriptorSize, sector, size, offset);
}

bool StructureTrace::AddRecord(const FileEntryRecord& record, unsigned sector, unsigned size, unsigned offset) {
    if (!enabled_)
        return false;
    // The fixed part and the descriptors lie back to back in the record. The
    // entries of one image differ in a few fields only: each is kept as the
    // words in which it differs from the first one (kEntryWordSize).
    const auto* bytes = static_cast<const uint8_t*>(record.Bytes());
    const std::size_t length = record.Size();
    if (model_.empty())
        model_.assign(bytes, bytes + length);
    const std::size_t words = length / kEntryWordSize;
    uint8_t mask[kMostEntryBytes / kEntryWordSize / 8] = {};
    uint8_t changed[kMostEntryBytes];
    std::size_t changedLength = 0;
    for (std::size_t word = 0; word < words; ++word) {
        const std::size_t at = word * kEntryWordSize;
        if (at + kEntryWordSize <= model_.size() && std::memcmp(bytes + at, model_.data() + at, kEntryWordSize) == 0)
            continue;
        mask[word / 8] = static_cast<uint8_t>(mask[word / 8] | 1u << (word % 8));
        std::memcpy(changed + changedLength, bytes + at, kEntryWordSize);
        changedLength += kEntryWordSize;
    }
    return Add(Kind::FileEntry, record.AllocationDescriptorCount(), {{mask, (words + 7) / 8}, {changed, changedLength}},
               kFileEntrySize, sector, size, offset);
}

bool StructureTrace::AddRecord(const HostPath& path, unsigned sector, unsigned size, unsigned offset) {
    if (!enabled_)
        return false;
    const StringView belowRoot = path.BelowRoot();
    return Add(Kind::FileDataStart, 0, {{belowRoot.CStr(), belowRoot.Length() + std::size_t{1}}}, kFileDataStartSize,
               sector, size, offset);
}

bool StructureTrace::AddRecord(const FileIdentifierDescriptor& record, unsigned sector, unsigned size,
                               unsigned offset) {
    return AddCopy(Kind::IdentifierDescriptor, record, kFileIdentifierSize, sector, size, offset);
}

bool StructureTrace::AddRecord(const FileIdentifierRecord& record, const StringView& sourceName, unsigned sector,
                               unsigned size, unsigned offset) {
    if (!enabled_)
        return false;
    return Add(Kind::IdentifierRecord, 0,
               {{&record.Descriptor(), kFileIdentifierFixedSize},
                {record.FileIdentifier(), record.Descriptor().lengthOfFileIdentifier},
                {sourceName.CStr(), sourceName.Length() + std::size_t{1}}},
               kFileIdentifierSize, sector, size, offset);
}

namespace {

// The record whose bytes the trace copied to at (aligned for it).
template <typename Record>
const Record* Copied(const uint8_t* at) {
    return std::launder(reinterpret_cast<const Record*>(at));
}

template <typename Record>
void DumpCopied(String& out, const uint8_t* at) {
    DescriptorDump<Record>(Copied<Record>(at)).Dump(out, String());
}

}  // namespace

void StructureTrace::Format(const Entry& entry, String& out) const {
    char header[64];
    std::size_t length = 0;
    const auto put = [&](const char* text, std::size_t count) {
        std::memcpy(header + length, text, count);
        length += count;
    };
    put("[Sector ", 8);
    length += FormatNumber(header + length, entry.sector, NumberFormat::Decimal);
    put("][Offset ", 9);
    length += FormatNumber(header + length, entry.offset, NumberFormat::Decimal);
    put("][Size ", 7);
    length += FormatNumber(header + length, entry.size, NumberFormat::Decimal);
    put("]\n", 2);
    out.AppendCharacters(header, static_cast<unsigned>(length));

    const uint8_t* bytes = entry.bytes;
    switch (static_cast<Kind>(entry.kind)) {
    case Kind::VolumeStructure:
        DumpCopied<VolumeStructureDescriptor>(out, bytes);
        break;
    case Kind::Anchor:
        DumpCopied<AnchorVolumeDescriptorPointer>(out, bytes);
        break;
    case Kind::Primary:
        DumpCopied<PrimaryVolumeDescriptor>(out, bytes);
        break;
    case Kind::ImplementationUse:
        DumpCopied<ImplementationUseVolumeDescriptor>(out, bytes);
        break;
    case Kind::Partition:
        DumpCopied<PartitionDescriptor>(out, bytes);
        break;
    case Kind::LogicalVolume:
        DumpCopied<LogicalVolumeDescriptor>(out, bytes);
        break;
    case Kind::UnallocatedSpace:
        DumpCopied<UnallocatedSpaceDescriptor>(out, bytes);
        break;
    case Kind::Terminating:
        DumpCopied<TerminatingDescriptor>(out, bytes);
        break;
    case Kind::Integrity:
        DumpCopied<LogicalVolumeIntegrityDescriptor>(out, bytes);
        break;
    case Kind::FileSet:
        DumpCopied<FileSetDescriptor>(out, bytes);
        break;
    case Kind::IdentifierDescriptor:
        DumpCopied<FileIdentifierDescriptor>(out, bytes);
        break;
    case Kind::FileEntry: {
        // The first entry with the words that differ from it put back.
        alignas(FileEntry) thread_local uint8_t made[kMostEntryBytes];
        const std::size_t words = (kFileEntryFixedSize + entry.count * sizeof(ShortAd)) / kEntryWordSize;
        std::memcpy(made, model_.data(), std::min(model_.size(), words * kEntryWordSize));
        const uint8_t* changed = bytes + (words + 7) / 8;
        for (std::size_t word = 0; word < words; ++word) {
            if ((bytes[word / 8] >> (word % 8) & 1) != 0) {
                std::memcpy(made + word * kEntryWordSize, changed, kEntryWordSize);
                changed += kEntryWordSize;
            }
        }
        const FileEntryView view{Copied<FileEntry>(made), Copied<ShortAd>(made + kFileEntryFixedSize), entry.count};
        DescriptorDump<FileEntryView>(&view).Dump(out, String());
        break;
    }
    case Kind::FileDataStart: {
        const FileDataStart start{StringView(reinterpret_cast<const char*>(bytes))};
        DescriptorDump<FileDataStart>(&start).Dump(out, String());
        break;
    }
    case Kind::IdentifierRecord: {
        const FileIdentifierFixedPart* fields = Copied<FileIdentifierFixedPart>(bytes);
        const uint8_t* identifier = bytes + kFileIdentifierFixedSize;
        const StringView name(reinterpret_cast<const char*>(identifier + fields->lengthOfFileIdentifier));
        const FileIdentifierView view{fields, identifier, &name};
        DescriptorDump<FileIdentifierView>(&view).Dump(out, String());
        break;
    }
    }
}

void StructureTrace::WriteTrace() {
    if (!enabled_ || written_)
        return;
    written_ = true;
    // Ascending (sector, offset); a stable sort keeps entries with equal keys
    // in their order of addition.
    std::vector<uint32_t> ordered(entries_.size());
    for (uint32_t i = 0; i < ordered.size(); ++i)
        ordered[i] = i;
    std::stable_sort(ordered.begin(), ordered.end(), [this](uint32_t a, uint32_t b) {
        const Entry& x = entries_[a];
        const Entry& y = entries_[b];
        return x.sector != y.sector ? x.sector < y.sector : x.offset < y.offset;
    });
    // The text is made in batches of entries on as many threads, and written
    // batch by batch in order here while the threads make the next ones: a
    // batch's text goes to one of twice as many slots as threads, and a slot
    // is taken again once its text is written.
    const unsigned formatters = std::min(kMostFormatters, std::max(1u, std::thread::hardware_concurrency()));
    const std::size_t batchCount = (ordered.size() + kFormatBatch - 1) / kFormatBatch;
    const std::size_t slots = std::size_t{2} * formatters;
    std::vector<String> texts(slots);
    const auto format = [&](std::size_t batch) {
        String& text = texts[batch % slots];
        text.Truncate(0);
        const std::size_t from = batch * kFormatBatch;
        const std::size_t to = std::min(ordered.size(), from + kFormatBatch);
        for (std::size_t at = from; at < to; ++at)
            Format(entries_[ordered[at]], text);
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0;     // the next batch to make
    std::size_t written = 0;  // the batches written
    std::vector<char> made(slots, 0);
    const auto formatter = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return next >= batchCount || next < written + slots; });
            if (next >= batchCount)
                return;
            const std::size_t batch = next++;
            lock.unlock();
            format(batch);
            lock.lock();
            made[batch % slots] = 1;
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < formatters && i < batchCount; ++i) {
        try {
            threads.emplace_back(formatter);
        } catch (const std::system_error&) {
            break;
        }
    }
    for (std::size_t batch = 0; batch < batchCount; ++batch) {
        String& text = texts[batch % slots];
        if (threads.empty()) {
            // Without another thread, every batch is made here.
            format(batch);
        } else {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return made[batch % slots] != 0; });
        }
        std::fwrite(text.CStr(), 1, text.Length(), file_);
        if (!threads.empty()) {
            std::lock_guard<std::mutex> lock(mutex);
            made[batch % slots] = 0;
            ++written;
            changed.notify_all();
        }
    }
    for (std::thread& thread : threads)
        thread.join();
    std::fflush(file_);
}
