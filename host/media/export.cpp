#include "media/export.h"

#include "media/disc_reader.h"
#include "media/file_access.h"
#include "media/media_error.h"
#include "media/output_lock.h"
#include "media/posix_file.h"
#include "vekudfs/quote.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace vekmedia {

namespace {

using posix::ErrnoText;
using vekudfs::Quoted;

constexpr size_t kBufferSize = 1 << 20;
// copy_file_range is asked for at most this much per call, so that progress moves.
constexpr uint64_t kCopyChunk = 64 << 20;
// An image that is synced at the end has its writeback started each time this
// much has been written: the disc writes then overlap the copying, and the
// closing fsync waits only for the last stretch.
constexpr uint64_t kWritebackStretch = 32 << 20;

bool IsAllZero(const char* data, size_t length) {
    return length == 0 || (data[0] == 0 && std::memcmp(data, data + 1, length - 1) == 0);
}

MediaError::Kind KindOf(int error) {
    return error == ENOSPC || error == EDQUOT ? MediaError::Kind::NoSpace : MediaError::Kind::Io;
}

using FileId = std::pair<dev_t, ino_t>;

// Everything the target must not be, by identity, with a text for the refusal.
std::map<FileId, std::string> GuardedFiles(const DiscReader& reader, const ExportOptions& options) {
    std::map<FileId, std::string> guarded;
    size_t lastFile = SIZE_MAX;
    for (const DiscReader::Extent& extent : reader.Extents()) {
        if (extent.file == lastFile)
            continue;
        lastFile = extent.file;
        std::string path = reader.PathOf(extent);
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0)
            throw MediaError(MediaError::Kind::Io,
                             "cannot find " + Quoted(path) + ", which the disc reads: " + ErrnoText(errno));
        bool source = reader.PieceOf(extent).source.has_value();
        guarded.try_emplace(FileId{info.st_dev, info.st_ino},
                            (source ? "the source file " : "the disc's image file ") + Quoted(path));
    }
    for (const std::string& path : options.protectedPaths) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0)
            guarded.try_emplace(FileId{info.st_dev, info.st_ino}, Quoted(path));
    }
    return guarded;
}

// The file, or the descriptor, the image is written to must not be one the disc reads.
void RequireUnguarded(const struct stat& info, const std::string& imagePath, const DiscReader& reader,
                      const ExportOptions& options) {
    const std::map<FileId, std::string> guarded = GuardedFiles(reader, options);
    auto found = guarded.find(FileId{info.st_dev, info.st_ino});
    if (found != guarded.end())
        throw MediaError(MediaError::Kind::ProtectedTarget,
                         "refusing to write the image onto " + Quoted(imagePath) + ": it is " + found->second +
                             "; choose another image name");
}

// A target that does not exist yet is none of the disc's files, so these are
// only examined (a stat each) when it does.
void CheckTarget(const std::string& imagePath, const DiscReader& reader, const ExportOptions& options) {
    struct stat link {};
    if (::lstat(imagePath.c_str(), &link) != 0) {
        if (errno == ENOENT)
            return;
        throw MediaError(MediaError::Kind::Io, "cannot examine " + Quoted(imagePath) + ": " + ErrnoText(errno));
    }
    struct stat info {};
    const bool reached = ::stat(imagePath.c_str(), &info) == 0;
    if (reached)
        RequireUnguarded(info, imagePath, reader, options);
    // The image takes the name by a rename, which replaces a link itself: a
    // user who made the link to put the image elsewhere would find it beside
    // the link instead, and the file the link points to as it was.
    if (S_ISLNK(link.st_mode))
        throw MediaError(MediaError::Kind::InvalidArgument,
                         Quoted(imagePath) + " is a symbolic link; the image would replace the link, not " +
                             (reached ? "write to the file it points to" : "create the file it points to") +
                             ": give that file's own path, or remove the link");
    if (!S_ISREG(info.st_mode))
        throw MediaError(MediaError::Kind::InvalidArgument,
                         Quoted(imagePath) + " exists and is not a regular file; choose another image name");
    if (!options.force)
        throw MediaError(MediaError::Kind::TargetExists,
                         Quoted(imagePath) + " already exists; overwrite it explicitly or choose another name");
}

// The stamp a piece's file was registered with: a source's own, or that of
// "udfs.bin" of the output folder; none for other image files and for a
// registration that has none.
const SourceStamp* StampOf(const DiscReader& reader, const DiscReader::Extent& extent) {
    const Piece& piece = reader.PieceOf(extent);
    if (piece.source)
        return &*piece.source;
    const Registration& registration = reader.GetRegistration();
    if (!registration.imageFile || extent.group != 0 || piece.fileName != kImageFileName)
        return nullptr;
    return &*registration.imageFile;
}

// The file an extent is copied from is as the build saw it: checked before
// its bytes are copied (the file opened may not be the one checked before
// the export began) and again once they are (it may be rewritten meanwhile).
void RequireUnchangedWhileCopied(const DiscReader& reader, const DiscReader::Extent& extent, int fd) {
    const SourceStamp* stamp = StampOf(reader, extent);
    if (stamp == nullptr)
        return;
    const std::string path = reader.PathOf(extent);
    if (std::optional<std::string> what = ChangeOfOpenFile(fd, path, *stamp))
        throw MediaError(MediaError::Kind::SourcesChanged,
                         std::string(reader.PieceOf(extent).source ? "the source file " : "the image file ") +
                             Quoted(path) + " changed while the image was written (" + *what +
                             "); build the disc again");
}

// A disc of many small files is copied by a few threads, each taking the next
// extent: per file the cost is in opening, examining and closing it, which
// runs in parallel. One more thread for every this many source extents.
constexpr size_t kExtentsPerWorker = 256;
constexpr size_t kMaxWorkers = 4;

// Copies the disc's extents into the sized, empty target.
class ImageWriter {
public:
    ImageWriter(const DiscReader& reader, int target, const std::string& imagePath, const ExportOptions& options)
        : reader_(reader), target_(target), imagePath_(imagePath), options_(options),
          total_(reader.SizeInBytes()) {}

    void Run() {
        Report(0);
        size_t workers = Workers();
        if (workers > 1) {
            RunInParallel(workers);
        } else {
            Lane lane;
            lane.reports = true;
            for (const DiscReader::Extent& extent : reader_.Extents()) {
                Report(extent.discOffset);
                CopyExtent(extent, lane);
                Report(extent.DiscEnd());
            }
            StartWriteback(lane, true);
        }
        Report(total_);
    }

private:
    // What one copying thread keeps for itself.
    struct Lane {
        std::unique_ptr<char[]> buffer;
        uint64_t unsyncedStart = 0;  // written, writeback not yet started
        uint64_t unsyncedEnd = 0;
        bool reports = false;  // the single thread reports progress inside an extent too
    };

    size_t Workers() const {
        size_t sources = 0;
        for (const DiscReader::Extent& extent : reader_.Extents())
            sources += reader_.PieceOf(extent).source ? 1 : 0;
        size_t cores = std::max(1u, std::thread::hardware_concurrency());
        return std::min({sources / kExtentsPerWorker, cores, kMaxWorkers});
    }

    // The threads take the extents in turn; this one reports the progress (the
    // callback runs on the caller's thread only) and waits for them. The first
    // failure stops them all and is raised here once they have stopped.
    void RunInParallel(size_t workers) {
        const std::vector<DiscReader::Extent>& extents = reader_.Extents();
        uint64_t extentBytes = 0;
        for (const DiscReader::Extent& extent : extents)
            extentBytes += extent.length;
        std::atomic<size_t> next{0};
        std::atomic<uint64_t> copied{0};
        std::atomic<bool> stop{false};
        std::mutex mutex;
        std::condition_variable changed;
        size_t finished = 0;
        std::exception_ptr failure;
        auto work = [&]() noexcept {
            std::exception_ptr caught;
            try {
                Lane lane;
                for (size_t i = next++; i < extents.size() && !stop; i = next++) {
                    CopyExtent(extents[i], lane);
                    copied += extents[i].length;
                }
                StartWriteback(lane, true);
            } catch (...) {
                caught = std::current_exception();
                stop = true;
            }
            std::lock_guard lock(mutex);
            if (caught && !failure)
                failure = caught;
            ++finished;
            changed.notify_all();
        };
        std::vector<std::thread> threads;
        try {
            for (size_t w = 0; w < workers; ++w)
                threads.emplace_back(work);
        } catch (const std::system_error&) {
            // No more threads: those started share the extents.
        }
        auto joinAll = [&]() {
            for (std::thread& thread : threads)
                thread.join();
        };
        if (threads.empty()) {
            work();
        } else {
            try {
                std::unique_lock lock(mutex);
                while (finished < threads.size()) {
                    changed.wait_for(lock, std::chrono::milliseconds(100));
                    lock.unlock();
                    // Holes count as passed in proportion to the extents copied.
                    auto done = static_cast<unsigned __int128>(total_) * copied / std::max<uint64_t>(extentBytes, 1);
                    Report(static_cast<uint64_t>(done));
                    lock.lock();
                }
            } catch (...) {
                stop = true;
                joinAll();
                throw;
            }
        }
        joinAll();
        if (failure)
            std::rethrow_exception(failure);
    }

    void CopyExtent(const DiscReader::Extent& extent, Lane& lane) {
        std::shared_ptr<DiscReader::OpenFile> file = reader_.Open(extent);
        RequireUnchangedWhileCopied(reader_, extent, file->Fd());
        CopyData(extent, file->Fd(), lane);
        RequireUnchangedWhileCopied(reader_, extent, file->Fd());
    }

    void CopyData(const DiscReader::Extent& extent, int fd, Lane& lane) {
        struct stat info {};
        if (::fstat(fd, &info) != 0)
            ReadFailed(extent, errno);
        uint64_t size = static_cast<uint64_t>(info.st_size);
        // A piece reserves whole sectors; only what the file holds is copied, the rest stays a hole.
        uint64_t available = size > extent.filePosition ? std::min(extent.length, size - extent.filePosition) : 0;
        uint64_t end = extent.filePosition + available;
        // A file with blocks for all its bytes has no holes to look for (two lseeks saved per file).
        bool dense = static_cast<uint64_t>(info.st_blocks) * 512 >= size;
        if (dense && available != 0 && reader_.PieceOf(extent).source && useCopyRange_) {
            uint64_t copied = CopyRange(extent, fd, extent.filePosition, end, extent.discOffset, lane);
            if (copied < end)
                CopyDataOf(extent, fd, copied, end, lane);
        } else {
            CopyDataOf(extent, fd, extent.filePosition, end, lane);
        }
    }

    void Report(uint64_t done) {
        if (options_.progress)
            options_.progress(done, total_);
    }

    void Progress(const Lane& lane, uint64_t done) {
        if (lane.reports)
            Report(done);
    }

    // Notes bytes the lane wrote at [from, to) of the image.
    void Wrote(Lane& lane, uint64_t from, uint64_t to) {
        if (!options_.syncToDisk)
            return;
        if (lane.unsyncedEnd == lane.unsyncedStart)
            lane.unsyncedStart = from;
        lane.unsyncedStart = std::min(lane.unsyncedStart, from);
        lane.unsyncedEnd = std::max(lane.unsyncedEnd, to);
        StartWriteback(lane, false);
    }

    // Asks the kernel to start writing out what the lane wrote since the last
    // call, once there is a stretch of it (or at the end); it does not wait.
    // A failure here shows up again in the fsync that follows.
    void StartWriteback(Lane& lane, bool end) {
        uint64_t length = lane.unsyncedEnd - lane.unsyncedStart;
        if (length == 0 || (!end && length < kWritebackStretch))
            return;
        ::sync_file_range(target_, static_cast<off_t>(lane.unsyncedStart), static_cast<off_t>(length),
                          SYNC_FILE_RANGE_WRITE);
        lane.unsyncedStart = lane.unsyncedEnd;
    }

    [[noreturn]] void ReadFailed(const DiscReader::Extent& extent, int error) const {
        throw MediaError(MediaError::Kind::Io,
                         "cannot read " + Quoted(reader_.PathOf(extent)) + ": " + ErrnoText(error));
    }

    [[noreturn]] void WriteFailed(int error) const {
        throw MediaError(KindOf(error), "cannot write " + Quoted(imagePath_) + ": " + ErrnoText(error));
    }

    // Copies the host file's data in [from, to) and leaves its holes alone.
    void CopyDataOf(const DiscReader::Extent& extent, int fd, uint64_t from, uint64_t to, Lane& lane) {
        uint64_t position = from;
        while (position < to) {
            off_t data = ::lseek(fd, static_cast<off_t>(position), SEEK_DATA);
            off_t hole;
            if (data < 0) {
                if (errno == ENXIO)
                    return;  // nothing but a hole up to the end of the file
                data = static_cast<off_t>(position);
                hole = static_cast<off_t>(to);
            } else {
                hole = ::lseek(fd, data, SEEK_HOLE);
                if (hole < 0)
                    hole = static_cast<off_t>(to);
            }
            uint64_t start = static_cast<uint64_t>(data);
            if (start >= to)
                return;
            uint64_t end = std::min(to, std::max(static_cast<uint64_t>(hole), start + 1));
            uint64_t discAt = extent.discOffset + (start - extent.filePosition);
            uint64_t copied = start;
            if (reader_.PieceOf(extent).source && useCopyRange_)
                copied = CopyRange(extent, fd, start, end, discAt, lane);
            if (copied < end)
                CopySkippingZeros(extent, fd, copied, end, discAt + (copied - start), lane);
            position = end;
        }
    }

    // copy_file_range of [from, to) to disc byte discAt. Returns how far it got:
    // to, or less when the file systems refuse it (the caller copies the rest).
    uint64_t CopyRange(const DiscReader::Extent& extent, int fd, uint64_t from, uint64_t to, uint64_t discAt,
                       Lane& lane) {
        while (from < to) {
            off_t in = static_cast<off_t>(from);
            off_t out = static_cast<off_t>(discAt);
            size_t chunk = static_cast<size_t>(std::min(to - from, kCopyChunk));
            ssize_t copied = ::copy_file_range(fd, &in, target_, &out, chunk, 0);
            if (copied < 0) {
                int error = errno;
                if (error == EINTR)
                    continue;
                if (error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
                    error == EBADF || error == ETXTBSY) {
                    useCopyRange_ = false;
                    return from;
                }
                if (error == EIO)
                    throw MediaError(MediaError::Kind::Io, "cannot copy " + Quoted(reader_.PathOf(extent)) +
                                                               " into " + Quoted(imagePath_) + ": " + ErrnoText(error));
                WriteFailed(error);
            }
            if (copied == 0)
                return to;  // the file ended early: the rest stays a hole, which reads as zeros
            Wrote(lane, discAt, discAt + static_cast<uint64_t>(copied));
            from += static_cast<uint64_t>(copied);
            discAt += static_cast<uint64_t>(copied);
            Progress(lane, discAt);
        }
        return to;
    }

    void CopySkippingZeros(const DiscReader::Extent& extent, int fd, uint64_t from, uint64_t to, uint64_t discAt,
                           Lane& lane) {
        if (!lane.buffer)
            lane.buffer = std::make_unique<char[]>(kBufferSize);
        char* buffer = lane.buffer.get();
        while (from < to) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(to - from, kBufferSize));
            ssize_t got = ::pread(fd, buffer, want, static_cast<off_t>(from));
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                ReadFailed(extent, errno);
            }
            if (got == 0)
                return;
            // Write the runs of non-zero sectors; zero sectors stay holes.
            size_t length = static_cast<size_t>(got);
            size_t offset = 0;
            while (offset < length) {
                size_t block = std::min<size_t>(kSectorSize, length - offset);
                if (IsAllZero(buffer + offset, block)) {
                    offset += block;
                    continue;
                }
                size_t runEnd = offset + block;
                while (runEnd < length) {
                    size_t next = std::min<size_t>(kSectorSize, length - runEnd);
                    if (IsAllZero(buffer + runEnd, next))
                        break;
                    runEnd += next;
                }
                if (int error = posix::WriteAllAt(target_, buffer + offset, runEnd - offset, discAt + offset))
                    WriteFailed(error);
                Wrote(lane, discAt + offset, discAt + runEnd);
                offset = runEnd;
            }
            from += length;
            discAt += length;
            Progress(lane, discAt);
        }
    }

    const DiscReader& reader_;
    int target_;
    const std::string& imagePath_;
    const ExportOptions& options_;
    uint64_t total_;
    std::atomic<bool> useCopyRange_{true};
};

// Writes the disc in order, every byte through one buffer: to a stream (a
// pipe, a FIFO, a character device), where every byte is written, zeros too,
// and to a sized, empty file when each byte must be seen in order (a
// checksum), where zero sectors stay holes.
class SequentialWriter {
public:
    SequentialWriter(const DiscReader& reader, int target, const std::string& imagePath,
                     const ExportOptions& options, bool sparse)
        : reader_(reader), target_(target), imagePath_(imagePath), options_(options), sparse_(sparse),
          total_(reader.SizeInBytes()), buffer_(std::make_unique<char[]>(kBufferSize)),
          zeros_(std::make_unique<char[]>(kBufferSize)) {
        std::memset(zeros_.get(), 0, kBufferSize);
    }

    void Run() {
        Report(0);
        for (const DiscReader::Extent& extent : reader_.Extents()) {
            EmitZeros(extent.discOffset);
            std::shared_ptr<DiscReader::OpenFile> file = reader_.Open(extent);
            RequireUnchangedWhileCopied(reader_, extent, file->Fd());
            CopyExtent(extent, file->Fd());
            RequireUnchangedWhileCopied(reader_, extent, file->Fd());
        }
        EmitZeros(total_);
        Report(total_);
    }

private:
    void Report(uint64_t done) {
        if (options_.progress)
            options_.progress(done, total_);
    }

    // The extent's bytes as the disc holds them: the file's, then zeros past its end.
    void CopyExtent(const DiscReader::Extent& extent, int fd) {
        uint64_t from = extent.filePosition;
        const uint64_t to = extent.filePosition + extent.length;
        while (from < to) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(to - from, kBufferSize));
            ssize_t got = ::pread(fd, buffer_.get(), want, static_cast<off_t>(from));
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                throw MediaError(MediaError::Kind::Io,
                                 "cannot read " + Quoted(reader_.PathOf(extent)) + ": " + ErrnoText(errno));
            }
            if (got == 0)
                break;
            Emit(buffer_.get(), static_cast<size_t>(got), false);
            from += static_cast<uint64_t>(got);
        }
        EmitZeros(extent.DiscEnd());
    }

    void EmitZeros(uint64_t end) {
        while (position_ < end)
            Emit(zeros_.get(), static_cast<size_t>(std::min<uint64_t>(end - position_, kBufferSize)), true);
    }

    void Emit(const char* data, size_t length, bool zeros) {
        if (options_.observe)
            options_.observe(data, length);
        if (!sparse_)
            WriteAll(data, length);
        else if (!zeros)
            WriteSkippingZeros(data, length);
        position_ += length;
        Report(position_);
    }

    [[noreturn]] void WriteFailed(int error) const {
        throw MediaError(KindOf(error), "cannot write " + Quoted(imagePath_) + ": " + ErrnoText(error));
    }

    // A stream opened by someone else may be non-blocking: wait until it takes more.
    void WriteAll(const char* data, size_t length) {
        while (length > 0) {
            ssize_t written = ::write(target_, data, length);
            if (written < 0) {
                int error = errno;
                if (error == EINTR)
                    continue;
                if (error == EAGAIN || error == EWOULDBLOCK) {
                    struct pollfd wait {target_, POLLOUT, 0};
                    ::poll(&wait, 1, -1);
                    continue;
                }
                WriteFailed(error);
            }
            if (written == 0)
                WriteFailed(EIO);
            data += written;
            length -= static_cast<size_t>(written);
        }
    }

    void WriteSkippingZeros(const char* data, size_t length) {
        size_t offset = 0;
        while (offset < length) {
            size_t block = std::min<size_t>(kSectorSize, length - offset);
            if (IsAllZero(data + offset, block)) {
                offset += block;
                continue;
            }
            size_t runEnd = offset + block;
            while (runEnd < length) {
                size_t next = std::min<size_t>(kSectorSize, length - runEnd);
                if (IsAllZero(data + runEnd, next))
                    break;
                runEnd += next;
            }
            if (int error = posix::WriteAllAt(target_, data + offset, runEnd - offset, position_ + offset))
                WriteFailed(error);
            offset = runEnd;
        }
    }

    const DiscReader& reader_;
    int target_;
    const std::string& imagePath_;
    const ExportOptions& options_;
    bool sparse_;
    uint64_t total_;
    uint64_t position_ = 0;
    std::unique_ptr<char[]> buffer_;
    std::unique_ptr<char[]> zeros_;
};

// The permission bits a new image is created with (the umask applies on top):
// read and write for its owner, and for its group and others only where they
// may read every file the disc is read from. A file takes the group of a
// set-group-ID folder, otherwise the creator's.
mode_t ImageMode(const Registration& registration, gid_t group) {
    const CommonReaders readers = ReadersOfEveryFile(AccessOfFiles(registration), group);
    return S_IRUSR | S_IWUSR | (readers.group ? S_IRGRP | S_IWGRP : 0) | (readers.others ? S_IROTH | S_IWOTH : 0);
}

gid_t GroupOfNewFileIn(const std::string& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0 && (info.st_mode & S_ISGID) != 0)
        return info.st_gid;
    return ::getegid();
}

// Whether the path names a stream the image is written to as it is: a FIFO or
// a character device, also through symbolic links (/dev/stdout).
bool IsStream(const std::string& imagePath) {
    struct stat info {};
    return ::stat(imagePath.c_str(), &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode));
}

void ExportToStreamOf(const DiscReader& reader, int fd, const std::string& name, const ExportOptions& options) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw MediaError(MediaError::Kind::Io, "cannot examine " + Quoted(name) + ": " + ErrnoText(errno));
    if (::isatty(fd))
        throw MediaError(MediaError::Kind::InvalidArgument,
                         "refusing to write the image to the terminal " + Quoted(name) +
                             "; redirect it to a file or a pipe");
    if (S_ISDIR(info.st_mode))
        throw MediaError(MediaError::Kind::InvalidArgument, Quoted(name) + " is a folder");
    RequireUnguarded(info, name, reader, options);
    try {
        SequentialWriter(reader, fd, name, options, false).Run();
    } catch (const MediaError& error) {
        throw MediaError(error.GetKind(), "export failed: " + std::string(error.what()) + "; the image written to " +
                                              Quoted(name) + " is incomplete, do not use it");
    }
}

void Publish(const std::string& temp, const std::string& imagePath, bool force) {
    if (force) {
        if (::rename(temp.c_str(), imagePath.c_str()) != 0)
            throw MediaError(MediaError::Kind::Io,
                             "cannot rename the image into place as " + Quoted(imagePath) + ": " + ErrnoText(errno));
        return;
    }
    // Without force, a target that appeared meanwhile is still not replaced.
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, imagePath.c_str(), RENAME_NOREPLACE) == 0)
        return;
    int error = errno;
    if (error == EEXIST)
        throw MediaError(MediaError::Kind::TargetExists,
                         Quoted(imagePath) + " appeared while the image was written; it was left alone");
    if (error != EINVAL && error != ENOSYS)
        throw MediaError(MediaError::Kind::Io,
                         "cannot rename the image into place as " + Quoted(imagePath) + ": " + ErrnoText(error));
    // The file system has no exclusive rename: link refuses an existing name as well.
    if (::link(temp.c_str(), imagePath.c_str()) != 0) {
        error = errno;
        throw MediaError(error == EEXIST ? MediaError::Kind::TargetExists : MediaError::Kind::Io,
                         "cannot put the image in place as " + Quoted(imagePath) + ": " + ErrnoText(error));
    }
    ::unlink(temp.c_str());
}

}  // namespace

void ExportImage(const Registration& registration, const std::string& imagePath, const ExportOptions& options) {
    RequireUnchangedSources(registration);
    DiscReader reader(registration, 8);
    if (IsStream(imagePath)) {
        // Opened as it is: nothing is created, truncated or renamed.
        posix::UniqueFd fd(::open(imagePath.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
        if (!fd.Valid())
            throw MediaError(MediaError::Kind::Io, "cannot open " + Quoted(imagePath) + ": " + ErrnoText(errno));
        // What was opened is what was examined: a link turned meanwhile to a
        // regular file would otherwise be written through.
        struct stat opened {};
        if (::fstat(fd.Get(), &opened) != 0 || !(S_ISFIFO(opened.st_mode) || S_ISCHR(opened.st_mode)))
            throw MediaError(MediaError::Kind::InvalidArgument,
                             Quoted(imagePath) + " changed while it was opened; it is no longer a FIFO or a "
                                                "character device, and nothing was written to it");
        ExportToStreamOf(reader, fd.Get(), imagePath, options);
        if (int error = fd.Close())
            throw MediaError(KindOf(error), "cannot write " + Quoted(imagePath) + ": " + ErrnoText(error));
        return;
    }
    CheckTarget(imagePath, reader, options);

    const std::string folder = posix::DirectoryOf(imagePath);
    const gid_t group = GroupOfNewFileIn(folder);
    const mode_t mode = ImageMode(registration, group);
    posix::TempFile temp = posix::CreateTempBeside(imagePath, "partial", mode);
    auto removePartial = [&]() -> std::string {
        if (::unlink(temp.path.c_str()) == 0 || errno == ENOENT)
            return "; the partial image was removed";
        return "; the partial image " + Quoted(temp.path) + " could not be removed (" + ErrnoText(errno) +
               "), delete it by hand";
    };
    try {
        // A file system that chose another group than expected: the group's bits go.
        struct stat made {};
        if (::fstat(temp.fd.Get(), &made) == 0 && made.st_gid != group && (made.st_mode & (S_IRGRP | S_IWGRP)) != 0 &&
            ::fchmod(temp.fd.Get(), made.st_mode & 07777 & ~(S_IRGRP | S_IWGRP)) != 0)
            throw MediaError(MediaError::Kind::Io,
                             "cannot set the mode of " + Quoted(temp.path) + ": " + ErrnoText(errno));
        uint64_t total = reader.SizeInBytes();
        if (::ftruncate(temp.fd.Get(), static_cast<off_t>(total)) != 0) {
            int error = errno;
            throw MediaError(KindOf(error), "cannot make " + Quoted(imagePath) + " " + std::to_string(total) +
                                                " bytes long: " + ErrnoText(error));
        }
        if (options.observe)
            SequentialWriter(reader, temp.fd.Get(), imagePath, options, true).Run();
        else
            ImageWriter(reader, temp.fd.Get(), imagePath, options).Run();
        if (options.syncToDisk && ::fsync(temp.fd.Get()) != 0) {
            int error = errno;
            throw MediaError(KindOf(error), "cannot write " + Quoted(imagePath) + ": " + ErrnoText(error));
        }
        if (int error = temp.fd.Close())
            throw MediaError(KindOf(error), "cannot write " + Quoted(imagePath) + ": " + ErrnoText(error));
        Publish(temp.path, imagePath, options.force);
    } catch (const MediaError& error) {
        temp.fd.Close();
        throw MediaError(error.GetKind(), "export failed: " + std::string(error.what()) + removePartial());
    } catch (...) {
        temp.fd.Close();
        removePartial();
        throw;
    }
    // The name is made lasting only with the data: on ext4 syncing the folder
    // waits for the image's data as well.
    if (options.syncToDisk)
        posix::SyncDirectoryOf(imagePath);
}

void ExportImageToStream(const Registration& registration, int fd, const std::string& name,
                         const ExportOptions& options) {
    RequireUnchangedSources(registration);
    DiscReader reader(registration, 8);
    ExportToStreamOf(reader, fd, name, options);
}

namespace {

Registration OpenForExport(const std::string& outputDir, ExportOptions& options) {
    Registration registration = OpenRegistration(outputDir, options.trustFolder);
    options.protectedPaths.push_back(RegistrationPath(outputDir));
    options.protectedPaths.push_back(posix::JoinPath(outputDir, kLockFileName));
    return registration;
}

}  // namespace

void ExportOutputFolder(const std::string& outputDir, const std::string& imagePath, ExportOptions options) {
    Registration registration = OpenForExport(outputDir, options);
    ExportImage(registration, imagePath, options);
}

void ExportOutputFolderToStream(const std::string& outputDir, int fd, const std::string& name,
                                ExportOptions options) {
    Registration registration = OpenForExport(outputDir, options);
    ExportImageToStream(registration, fd, name, options);
}

}  // namespace vekmedia
