#pragma once

// Reads the bytes of a registered disc, as a flat image would hold them
// (disc byte = sector x 2048 + offset): from the piece that covers a sector,
// zeros where no piece does and zeros past the end of a piece's host file.
//
// Made for export and for serving the image through a file system: Read goes
// straight from the host file into the caller's buffer with pread, one call
// per piece it touches, and keeps a few host files open. Read may be called
// from several threads at once.
//
// The reader does not check that the sources are unchanged: callers do that
// first with RequireUnchangedSources.

#include "media/registration.h"
#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vekmedia {

class DiscReader {
public:
    // One piece of the disc, in bytes.
    struct Extent {
        uint64_t discOffset;    // firstSector x 2048
        uint64_t length;        // sectorCount x 2048
        uint64_t filePosition;  // the piece's bytePosition
        size_t group;           // indexes into the registration
        size_t piece;
        size_t file;            // the same number for every extent of one host file
        uint64_t DiscEnd() const { return discOffset + length; }
    };

    // A host file held open; the descriptor stays valid while the object lives,
    // even if the cache lets go of it meanwhile.
    class OpenFile {
    public:
        explicit OpenFile(vekplatform::File file) : file_(std::move(file)) {}
        const vekplatform::File& Get() const { return file_; }

    private:
        vekplatform::File file_;
    };

    // Validates the registration (MediaError BadRegistration) and keeps it.
    // openFileLimit host files stay open at most in the cache.
    explicit DiscReader(Registration registration, size_t openFileLimit = 32);

    uint64_t SizeInBytes() const { return registration_.discSectors * kSectorSize; }
    const Registration& GetRegistration() const { return registration_; }

    // Copies up to length bytes from disc byte offset into buffer; fewer only
    // at the end of the disc (0 at or past it). Throws MediaError (Io) naming
    // the host file when one cannot be opened or read.
    size_t Read(uint64_t offset, void* buffer, size_t length) const;

    // The non-empty pieces, sorted by disc offset, none overlapping.
    const std::vector<Extent>& Extents() const { return extents_; }
    const Piece& PieceOf(const Extent& extent) const;
    std::string PathOf(const Extent& extent) const;

    // The extent's host file, opened read-only or taken from the cache.
    std::shared_ptr<OpenFile> Open(const Extent& extent) const;

private:
    void ReadExtent(const Extent& extent, uint64_t offsetInExtent, char* out, size_t length) const;

    Registration registration_;
    std::vector<Extent> extents_;
    size_t openFileLimit_;

    std::vector<const Extent*> files_;  // the first extent of each host file, by Extent::file

    struct Cached {
        size_t file;
        std::shared_ptr<OpenFile> open;
    };
    mutable std::mutex cacheMutex_;
    mutable std::list<Cached> cache_;  // most recently used first
};

}  // namespace vekmedia
