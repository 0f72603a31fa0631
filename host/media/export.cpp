#include "media/export.h"

#include "media/disc_reader.h"
#include "media/media_error.h"
#include "media/posix_file.h"

#include <fcntl.h>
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
using posix::Shown;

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
                             "cannot find " + Shown(path) + ", which the disc reads: " + ErrnoText(errno));
        bool source = reader.PieceOf(extent).source.has_value();
        guarded.try_emplace(FileId{info.st_dev, info.st_ino},
                            (source ? "the source file " : "the disc's image file ") + Shown(path));
    }
    for (const std::string& path : options.protectedPaths) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0)
            guarded.try_emplace(FileId{info.st_dev, info.st_ino}, Shown(path));
    }
    return guarded;
}

// A target that does not exist yet is none of the disc's files, so these are
// only examined (a stat each) when it does.
void CheckTarget(const std::string& imagePath, const DiscReader& reader, const ExportOptions& options) {
    struct stat link {};
    if (::lstat(imagePath.c_str(), &link) != 0) {
        if (errno == ENOENT)
            return;
        throw MediaError(MediaError::Kind::Io, "cannot examine " + Shown(imagePath) + ": " + ErrnoText(errno));
    }
    struct stat info {};
    if (::stat(imagePath.c_str(), &info) == 0) {
        const std::map<FileId, std::string> guarded = GuardedFiles(reader, options);
        auto found = guarded.find(FileId{info.st_dev, info.st_ino});
        if (found != guarded.end())
            throw MediaError(MediaError::Kind::ProtectedTarget,
                             "refusing to write the image onto " + Shown(imagePath) + ": it is " + found->second +
                                 "; choose another image name");
        if (!S_ISREG(info.st_mode))
            throw MediaError(MediaError::Kind::InvalidArgument,
                             Shown(imagePath) + " exists and is not a regular file; choose another image name");
    }
    if (!options.force)
        throw MediaError(MediaError::Kind::TargetExists,
                         Shown(imagePath) + " already exists; overwrite it explicitly or choose another name");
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
        struct stat info {};
        if (::fstat(file->Fd(), &info) != 0)
            ReadFailed(extent, errno);
        uint64_t size = static_cast<uint64_t>(info.st_size);
        // A piece reserves whole sectors; only what the file holds is copied, the rest stays a hole.
        uint64_t available = size > extent.filePosition ? std::min(extent.length, size - extent.filePosition) : 0;
        uint64_t end = extent.filePosition + available;
        // A file with blocks for all its bytes has no holes to look for (two lseeks saved per file).
        bool dense = static_cast<uint64_t>(info.st_blocks) * 512 >= size;
        if (dense && available != 0 && reader_.PieceOf(extent).source && useCopyRange_) {
            uint64_t copied = CopyRange(extent, file->Fd(), extent.filePosition, end, extent.discOffset, lane);
            if (copied < end)
                CopyDataOf(extent, file->Fd(), copied, end, lane);
        } else {
            CopyDataOf(extent, file->Fd(), extent.filePosition, end, lane);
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
                         "cannot read " + Shown(reader_.PathOf(extent)) + ": " + ErrnoText(error));
    }

    [[noreturn]] void WriteFailed(int error) const {
        throw MediaError(KindOf(error), "cannot write " + Shown(imagePath_) + ": " + ErrnoText(error));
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
                    throw MediaError(MediaError::Kind::Io, "cannot copy " + Shown(reader_.PathOf(extent)) +
                                                               " into " + Shown(imagePath_) + ": " + ErrnoText(error));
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

void Publish(const std::string& temp, const std::string& imagePath, bool force) {
    if (force) {
        if (::rename(temp.c_str(), imagePath.c_str()) != 0)
            throw MediaError(MediaError::Kind::Io,
                             "cannot rename the image into place as " + Shown(imagePath) + ": " + ErrnoText(errno));
        return;
    }
    // Without force, a target that appeared meanwhile is still not replaced.
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, imagePath.c_str(), RENAME_NOREPLACE) == 0)
        return;
    int error = errno;
    if (error == EEXIST)
        throw MediaError(MediaError::Kind::TargetExists,
                         Shown(imagePath) + " appeared while the image was written; it was left alone");
    if (error != EINVAL && error != ENOSYS)
        throw MediaError(MediaError::Kind::Io,
                         "cannot rename the image into place as " + Shown(imagePath) + ": " + ErrnoText(error));
    // The file system has no exclusive rename: link refuses an existing name as well.
    if (::link(temp.c_str(), imagePath.c_str()) != 0) {
        error = errno;
        throw MediaError(error == EEXIST ? MediaError::Kind::TargetExists : MediaError::Kind::Io,
                         "cannot put the image in place as " + Shown(imagePath) + ": " + ErrnoText(error));
    }
    ::unlink(temp.c_str());
}

}  // namespace

void ExportImage(const Registration& registration, const std::string& imagePath, const ExportOptions& options) {
    RequireUnchangedSources(registration);
    DiscReader reader(registration, 8);
    CheckTarget(imagePath, reader, options);

    posix::TempFile temp = posix::CreateTempBeside(imagePath, "partial");
    auto removePartial = [&]() -> std::string {
        if (::unlink(temp.path.c_str()) == 0 || errno == ENOENT)
            return "; the partial image was removed";
        return "; the partial image " + Shown(temp.path) + " could not be removed (" + ErrnoText(errno) +
               "), delete it by hand";
    };
    try {
        uint64_t total = reader.SizeInBytes();
        if (::ftruncate(temp.fd.Get(), static_cast<off_t>(total)) != 0) {
            int error = errno;
            throw MediaError(KindOf(error), "cannot make " + Shown(imagePath) + " " + std::to_string(total) +
                                                " bytes long: " + ErrnoText(error));
        }
        ImageWriter(reader, temp.fd.Get(), imagePath, options).Run();
        if (options.syncToDisk && ::fsync(temp.fd.Get()) != 0) {
            int error = errno;
            throw MediaError(KindOf(error), "cannot write " + Shown(imagePath) + ": " + ErrnoText(error));
        }
        if (int error = temp.fd.Close())
            throw MediaError(KindOf(error), "cannot write " + Shown(imagePath) + ": " + ErrnoText(error));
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

void ExportOutputFolder(const std::string& outputDir, const std::string& imagePath, ExportOptions options) {
    std::string mapPath = RegistrationPath(outputDir);
    Registration registration = LoadRegistration(mapPath);
    options.protectedPaths.push_back(mapPath);
    ExportImage(registration, imagePath, options);
}

}  // namespace vekmedia
