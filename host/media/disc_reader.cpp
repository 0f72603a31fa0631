/*
 * Serves reads of a disc image from the host files its registration names. The constructor
 * flattens the groups into byte extents sorted by disc offset and numbers the host files. Read
 * finds its first extent by binary search, then walks forward, zeroing the holes and passing each
 * covered stretch to ReadExtent, which gets its file from Open. After construction only the cache
 * of open files changes, under its mutex.
 */
#include "media/disc_reader.h"

#include "media/media_error.h"
#include "platform/platform.h"
#include "vekudfs/quote.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

using vekudfs::Quoted;

namespace vekmedia {

// A limit of 0 is raised to 1, so the file opened last stays cached.
DiscReader::DiscReader(Registration registration, size_t openFileLimit)
    : registration_(std::move(registration)), openFileLimit_(std::max<size_t>(openFileLimit, 1)) {
    ValidateRegistration(registration_);
    for (size_t g = 0; g < registration_.groups.size(); ++g) {
        const Group& group = registration_.groups[g];
        for (size_t p = 0; p < group.pieces.size(); ++p) {
            const Piece& piece = group.pieces[p];
            // The casts widen before multiplying: sector 2097152 already starts at byte
            // 4294967296, beyond 32 bits.
            if (piece.sectorCount != 0)
                extents_.push_back(Extent{uint64_t(piece.firstSector) * kSectorSize,
                                          uint64_t(piece.sectorCount) * kSectorSize, piece.bytePosition, g, p, 0});
        }
    }
    std::sort(extents_.begin(), extents_.end(),
              [](const Extent& a, const Extent& b) { return a.discOffset < b.discOffset; });
    // The pieces of "udfs.bin" share one descriptor.
    std::unordered_map<std::string, size_t> fileNumbers;
    // files_ keeps pointers into extents_, so this follows the sort, and extents_ must not grow or
    // be reordered later.
    for (Extent& extent : extents_) {
        auto [it, added] = fileNumbers.try_emplace(PathOf(extent), files_.size());
        if (added)
            files_.push_back(&extent);
        extent.file = it->second;
    }
}

const Piece& DiscReader::PieceOf(const Extent& extent) const {
    return registration_.groups[extent.group].pieces[extent.piece];
}

std::string DiscReader::PathOf(const Extent& extent) const {
    return PiecePath(registration_.groups[extent.group], PieceOf(extent));
}

std::shared_ptr<DiscReader::OpenFile> DiscReader::Open(const Extent& extent) const {
    {
        std::lock_guard lock(cacheMutex_);
        for (auto it = cache_.begin(); it != cache_.end(); ++it) {
            if (it->file == extent.file) {
                cache_.splice(cache_.begin(), cache_, it);
                return cache_.front().open;
            }
        }
    }
    // Opened outside the lock: a slow open must not hold up reads of other files.
    std::string path = PathOf(*files_[extent.file]);
    vekplatform::File opened;
    if (int error = opened.Open(path, {}))
        throw MediaError(MediaError::Kind::Io,
                         "cannot open " + Quoted(path) + " for the disc: " + vekplatform::ErrorText(error));
    auto file = std::make_shared<OpenFile>(std::move(opened));
    // Two threads that miss the same file at once both open it and both add an entry; lookups take
    // the one nearer the front and the other ages out.
    std::lock_guard lock(cacheMutex_);
    cache_.push_front(Cached{extent.file, file});
    if (cache_.size() > openFileLimit_)
        cache_.pop_back();
    return file;
}

void DiscReader::ReadExtent(const Extent& extent, uint64_t offsetInExtent, char* out, size_t length) const {
    std::shared_ptr<OpenFile> file = Open(extent);
    uint64_t position = extent.filePosition + offsetInExtent;
    while (length > 0) {
        size_t got = 0;
        if (int error = file->Get().ReadAt(out, length, position, got))
            throw MediaError(MediaError::Kind::Io, "cannot read " + Quoted(PathOf(extent)) +
                                                       " for the disc: " + vekplatform::ErrorText(error));
        // Nothing read means the file has ended. For a two-sector piece at the start of a
        // 3000-byte file, the first read may give 3000 bytes, the next gives 0, and the remaining
        // 1096 are zeroed.
        if (got == 0) {
            // A piece reserves whole sectors; the host file may end before them.
            std::memset(out, 0, length);
            return;
        }
        out += got;
        length -= got;
        position += got;
    }
}

size_t DiscReader::Read(uint64_t offset, void* buffer, size_t length) const {
    uint64_t size = SizeInBytes();
    if (offset >= size)
        return 0;
    // The check above keeps size - offset from wrapping, and the clamp keeps offset + length
    // within the disc.
    length = static_cast<size_t>(std::min<uint64_t>(length, size - offset));
    char* out = static_cast<char*>(buffer);
    uint64_t position = offset;
    uint64_t end = offset + length;
    // The first extent that ends after the position; extents do not overlap,
    // so their ends are sorted too.
    auto it = std::upper_bound(extents_.begin(), extents_.end(), position,
                               [](uint64_t value, const Extent& extent) { return value < extent.DiscEnd(); });
    // With extents at bytes 0-4095 and 8192-10239, reading 6000 bytes from 3000 takes 1096 from
    // the first, 4096 zeros, then 808 from the second.
    while (position < end) {
        if (it != extents_.end() && it->discOffset <= position) {
            uint64_t chunk = std::min(end, it->DiscEnd()) - position;
            // If this throws, the buffer already holds the bytes of the earlier stretches.
            ReadExtent(*it, position - it->discOffset, out, static_cast<size_t>(chunk));
            out += chunk;
            position += chunk;
            ++it;
        } else {
            uint64_t holeEnd = it != extents_.end() ? std::min(end, it->discOffset) : end;
            std::memset(out, 0, static_cast<size_t>(holeEnd - position));
            out += holeEnd - position;
            position = holeEnd;
        }
    }
    return length;
}

}  // namespace vekmedia
