#pragma once

// How the server answers a read of a mounted disc's image.
//
// A read is cut into parts: sectors of one host file ("udfs.bin" or a source
// file), and zeros (sectors no piece covers, and a piece's sectors past the
// end of its file). Every host file a read touches is checked first, on its
// open file, against the registration: a source file whose size or
// modification time differs from the build's, or that is no longer linked
// (deleted, or replaced by a rename), fails the read with ChangedSource
// instead of serving other bytes than the build registered. One fstat per
// host file and read: 1.8% of the server's time on reads of 256 KiB.
//
// The bytes then reach the kernel one of two ways:
//   Splice  the host files' pages are spliced into a pipe of the serving
//           thread (the kernel moves page references, nothing is copied
//           here), zeros are added from one shared page-aligned zero
//           buffer (vmsplice), and the pipe is handed to libfuse, which
//           splices it into the FUSE device;
//   Copy    pread into a page-aligned buffer of the serving thread: for
//           reads under two pages (libfuse copies those out of a pipe
//           anyway), where no pipe of the needed size can be had, and for
//           a read cut into more pieces than the pipe has room for.

#include "media/disc_reader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace vekmount {

// A host file that no longer matches the registration; what() says which and how.
class ChangedSource : public std::runtime_error {
public:
    ChangedSource(std::string path, const std::string& text) : std::runtime_error(text), path_(std::move(path)) {}
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// One part of a read.
struct ReadPart {
    const vekmedia::DiscReader::Extent* extent = nullptr;  // null: zeros
    uint64_t filePosition = 0;                              // in the extent's host file
    size_t length = 0;
};

// The parts of the disc bytes [offset, offset + length), length already
// clipped to the disc's end: in disc order, together exactly length bytes.
std::vector<ReadPart> PartsOfRead(const vekmedia::DiscReader& reader, uint64_t offset, size_t length);

// The largest read the server asks the kernel for, and whether it can splice
// reads of that size: a pipe must hold a read and the pages it is cut into.
struct ReadSizes {
    size_t maxRead = 0;
    size_t pipeSize = 0;  // 0: the server copies
};

// Reads of 256 KiB, spliced through pipes of 512 KiB where this process may
// make such pipes (fs.pipe-max-size), else copied.
ReadSizes ChooseReadSizes();

class ImageReads {
public:
    ImageReads(const vekmedia::DiscReader& reader, ReadSizes sizes);

    const ReadSizes& Sizes() const { return sizes_; }

    // Checks the open host file of an extent against its registration; throws
    // ChangedSource naming the file and what changed; returns the file's size.
    uint64_t CheckOpenFile(const vekmedia::DiscReader::Extent& extent, const vekplatform::File& file) const;

    // The bytes a read of the image gets, whichever way they reach the kernel.
    // Fills buffer with length bytes from disc offset (clipped to the disc's
    // end; the count is returned). Throws ChangedSource, or MediaError (Io)
    // when a host file cannot be opened or read.
    size_t Copy(uint64_t offset, size_t length, char* buffer) const;

    // Puts the same bytes into the write end of a pipe (non-blocking) that can
    // hold them; returns the count. Throws as Copy does, and
    // PipeFull when the pipe cannot take them all (some may be in it then).
    struct PipeFull {};
    size_t Splice(uint64_t offset, size_t length, int pipeWrite) const;

    // True the first time it is called for a path: a changed file is
    // reported once, not at every read that fails on it.
    bool FirstReportOf(const std::string& path) const;

private:
    // The extent's host file from the reader; one gone since mounting is a ChangedSource.
    std::shared_ptr<vekmedia::DiscReader::OpenFile> Open(const vekmedia::DiscReader::Extent& extent) const;

    const vekmedia::DiscReader& reader_;
    ReadSizes sizes_;
    // Zeros for the parts no file supplies, page-aligned, maxRead bytes.
    std::unique_ptr<char, void (*)(char*)> zeros_;
    mutable std::mutex reportedMutex_;
    mutable std::unordered_set<std::string> reported_;
};

}  // namespace vekmount
