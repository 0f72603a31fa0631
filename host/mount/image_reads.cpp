// Serving reads to FUSE: the pipes, splice and vmsplice are Linux's own and
// only the FUSE server uses them, so they stay here; the files' status and
// reads go through the platform layer.

#include "mount/image_reads.h"

#include "media/media_error.h"
#include "mount/mount_point.h"
#include "platform/platform.h"
#include "vekudfs/quote.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

using vekudfs::Quoted;

namespace vekmount {

namespace {

constexpr size_t kPage = 4096;
// Reads of 256 KiB: a 1 MiB read that bypasses the page cache becomes four
// requests served at once by four threads, and a pipe for one fits below the
// 1 MiB that fs.pipe-max-size allows users by default. Measured on a DVD-Video
// disc, 512 KiB requests served such reads slower, 128 KiB ones no faster,
// and reads through the page cache ran at the same speed with all three.
constexpr size_t kReadSize = 256u << 10;

std::string ErrnoText(int error) {
    return std::strerror(error);
}

// A pipe of at least size bytes can be made: F_SETPIPE_SZ gives what it was asked or fails.
bool PipeOfSizeAllowed(size_t size) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    const bool allowed = ::fcntl(fds[0], F_SETPIPE_SZ, static_cast<int>(size)) >= static_cast<int>(size);
    ::close(fds[0]);
    ::close(fds[1]);
    return allowed;
}

[[noreturn]] void ReadFailed(const std::string& path, int error) {
    throw vekmedia::MediaError(vekmedia::MediaError::Kind::Io,
                               "cannot read " + Quoted(path) + " for the disc: " + ErrnoText(error));
}

[[noreturn]] void EndedEarly(const std::string& path, uint64_t at) {
    throw ChangedSource(path, Quoted(path) + " has changed since the disc was built: it ends at byte " +
                                  std::to_string(at) + ", before the bytes it was registered with");
}

// The bytes of a part its file holds, the file being fileSize bytes long: the
// rest reads as zeros. A file that ends before them later was cut short meanwhile.
size_t BytesInFile(const ReadPart& part, uint64_t fileSize) {
    if (part.filePosition >= fileSize)
        return 0;
    return static_cast<size_t>(std::min<uint64_t>(part.length, fileSize - part.filePosition));
}

}  // namespace

std::vector<ReadPart> PartsOfRead(const vekmedia::DiscReader& reader, uint64_t offset, size_t length) {
    std::vector<ReadPart> parts;
    const std::vector<vekmedia::DiscReader::Extent>& extents = reader.Extents();
    uint64_t position = offset;
    const uint64_t end = offset + length;
    // The first extent that ends after the position; extents do not overlap, so their ends are sorted too.
    auto it = std::upper_bound(
        extents.begin(), extents.end(), position,
        [](uint64_t value, const vekmedia::DiscReader::Extent& extent) { return value < extent.DiscEnd(); });
    while (position < end) {
        if (it != extents.end() && it->discOffset <= position) {
            const uint64_t stop = std::min(end, it->DiscEnd());
            parts.push_back({&*it, it->filePosition + (position - it->discOffset), size_t(stop - position)});
            position = stop;
            ++it;
        } else {
            const uint64_t stop = it != extents.end() ? std::min(end, it->discOffset) : end;
            parts.push_back({nullptr, 0, size_t(stop - position)});
            position = stop;
        }
    }
    return parts;
}

ReadSizes ChooseReadSizes() {
    // A read, its reply header and the page fragments the pieces are cut
    // into fit in twice its size, for the serving thread's pipe and libfuse's.
    if (PipeOfSizeAllowed(2 * kReadSize))
        return {kReadSize, 2 * kReadSize};
    return {kReadSize, 0};
}

ImageReads::ImageReads(const vekmedia::DiscReader& reader, ReadSizes sizes)
    : reader_(reader), sizes_(sizes), zeros_(nullptr, [](char* p) { std::free(p); }) {
    if (sizes_.pipeSize != 0) {
        zeros_.reset(static_cast<char*>(std::aligned_alloc(kPage, sizes_.maxRead)));
        if (zeros_ == nullptr)
            throw std::bad_alloc();
        std::memset(zeros_.get(), 0, sizes_.maxRead);
    }
}

std::shared_ptr<vekmedia::DiscReader::OpenFile> ImageReads::Open(const vekmedia::DiscReader::Extent& extent) const {
    try {
        return reader_.Open(extent);
    } catch (const vekmedia::MediaError&) {
        // Gone since the mount checked it: changed like any other, reported once.
        const std::string path = reader_.PathOf(extent);
        vekplatform::FileStatus info;
        const int error = vekplatform::Status(path, info);
        if (error == ENOENT || error == ENOTDIR)
            throw ChangedSource(path, Quoted(path) + " has changed since the disc was built: it is missing");
        throw;
    }
}

uint64_t ImageReads::CheckOpenFile(const vekmedia::DiscReader::Extent& extent, const vekplatform::File& file) const {
    vekplatform::FileStatus info;
    if (int error = file.GetStatus(info))
        ReadFailed(reader_.PathOf(extent), error);
    const vekmedia::Piece& piece = reader_.PieceOf(extent);
    // Pieces of "udfs.bin" carry no stamp of their own: the registration stamps the file as a whole.
    const std::optional<vekmedia::SourceStamp>& stamp =
        piece.source ? piece.source : reader_.GetRegistration().imageFile;
    std::string what;
    if (info.links == 0)
        what = "it was deleted or replaced";
    else if (stamp && info.size != stamp->size)
        what = "size was " + std::to_string(stamp->size) + " bytes, now " + std::to_string(info.size);
    else if (stamp && info.modifiedNs != stamp->mtimeNs)
        what = "it was modified (its modification time is not the build's)";
    else
        return info.size;
    const std::string path = reader_.PathOf(extent);
    throw ChangedSource(path, Quoted(path) + " has changed since the disc was built: " + what);
}

size_t ImageReads::Copy(uint64_t offset, size_t length, char* buffer) const {
    const uint64_t size = reader_.SizeInBytes();
    if (offset >= size)
        return 0;
    length = static_cast<size_t>(std::min<uint64_t>(length, size - offset));
    char* out = buffer;
    for (const ReadPart& part : PartsOfRead(reader_, offset, length)) {
        if (part.extent == nullptr) {
            std::memset(out, 0, part.length);
            out += part.length;
            continue;
        }
        std::shared_ptr<vekmedia::DiscReader::OpenFile> file = Open(*part.extent);
        const size_t inFile = BytesInFile(part, CheckOpenFile(*part.extent, file->Get()));
        uint64_t position = part.filePosition;
        size_t left = inFile;
        while (left > 0) {
            size_t got = 0;
            if (int error = file->Get().ReadAt(out, left, position, got))
                ReadFailed(reader_.PathOf(*part.extent), error);
            if (got == 0)
                EndedEarly(reader_.PathOf(*part.extent), position);
            out += got;
            left -= got;
            position += got;
        }
        // A piece reserves whole sectors; its file may end before them.
        std::memset(out, 0, part.length - inFile);
        out += part.length - inFile;
    }
    return length;
}

size_t ImageReads::Splice(uint64_t offset, size_t length, int pipeWrite) const {
    const uint64_t size = reader_.SizeInBytes();
    if (offset >= size)
        return 0;
    length = static_cast<size_t>(std::min<uint64_t>(length, size - offset));
    auto addZeros = [&](size_t count) {
        while (count > 0) {
            iovec zeros{zeros_.get(), std::min(count, sizes_.maxRead)};
            const ssize_t put = ::vmsplice(pipeWrite, &zeros, 1, SPLICE_F_NONBLOCK);
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN)
                    throw PipeFull{};
                throw vekmedia::MediaError(vekmedia::MediaError::Kind::Io,
                                           "cannot serve the disc: vmsplice: " + ErrnoText(errno));
            }
            count -= static_cast<size_t>(put);
        }
    };
    for (const ReadPart& part : PartsOfRead(reader_, offset, length)) {
        if (part.extent == nullptr) {
            addZeros(part.length);
            continue;
        }
        std::shared_ptr<vekmedia::DiscReader::OpenFile> file = Open(*part.extent);
        const size_t inFile = BytesInFile(part, CheckOpenFile(*part.extent, file->Get()));
        loff_t position = static_cast<loff_t>(part.filePosition);
        size_t left = inFile;
        while (left > 0) {
            const ssize_t moved =
                ::splice(file->Get().Handle(), &position, pipeWrite, nullptr, left, SPLICE_F_NONBLOCK | SPLICE_F_MOVE);
            if (moved < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN)
                    throw PipeFull{};
                ReadFailed(reader_.PathOf(*part.extent), errno);
            }
            if (moved == 0)
                EndedEarly(reader_.PathOf(*part.extent), static_cast<uint64_t>(position));
            left -= static_cast<size_t>(moved);
        }
        addZeros(part.length - inFile);
    }
    return length;
}

bool ImageReads::FirstReportOf(const std::string& path) const {
    std::lock_guard lock(reportedMutex_);
    return reported_.insert(path).second;
}

}  // namespace vekmount
