#include "media/export.h"

#include "media/disc_reader.h"
#include "media/file_access.h"
#include "media/media_error.h"
#include "media/output_lock.h"
#include "platform/platform.h"
#include "vekudfs/quote.h"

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

using vekplatform::File;
using vekplatform::FileId;
using vekplatform::FileStatus;
using vekplatform::FileType;
using vekudfs::Quoted;

std::string ErrnoText(int error) {
    return vekplatform::ErrorText(error);
}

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
    return vekplatform::IsNoSpace(error) ? MediaError::Kind::NoSpace : MediaError::Kind::Io;
}

// Everything the target must not be, by identity, with a text for the refusal.
std::map<FileId, std::string> GuardedFiles(const DiscReader& reader, const ExportOptions& options) {
    std::map<FileId, std::string> guarded;
    size_t lastFile = SIZE_MAX;
    for (const DiscReader::Extent& extent : reader.Extents()) {
        if (extent.file == lastFile)
            continue;
        lastFile = extent.file;
        std::string path = reader.PathOf(extent);
        FileStatus info;
        if (int error = vekplatform::Status(path, info))
            throw MediaError(MediaError::Kind::Io,
                             "cannot find " + Quoted(path) + ", which the disc reads: " + ErrnoText(error));
        bool source = reader.PieceOf(extent).source.has_value();
        guarded.try_emplace(info.id, (source ? "the source file " : "the disc's image file ") + Quoted(path));
    }
    for (const std::string& path : options.protectedPaths) {
        FileStatus info;
        if (vekplatform::Status(path, info) == 0)
            guarded.try_emplace(info.id, Quoted(path));
    }
    return guarded;
}

// The file, or the descriptor, the image is written to must not be one the disc reads.
void RequireUnguarded(const FileStatus& info, const std::string& imagePath, const DiscReader& reader,
                      const ExportOptions& options) {
    const std::map<FileId, std::string> guarded = GuardedFiles(reader, options);
    auto found = guarded.find(info.id);
    if (found != guarded.end())
        throw MediaError(MediaError::Kind::ProtectedTarget,
                         "refusing to write the image onto " + Quoted(imagePath) + ": it is " + found->second +
                             "; choose another image name");
}

// A target that does not exist yet is none of the disc's files, so these are
// only examined (a stat each) when it does.
void CheckTarget(const std::string& imagePath, const DiscReader& reader, const ExportOptions& options) {
    FileStatus link;
    if (int error = vekplatform::LinkStatus(imagePath, link)) {
        if (error == ENOENT)
            return;
        throw MediaError(MediaError::Kind::Io, "cannot examine " + Quoted(imagePath) + ": " + ErrnoText(error));
    }
    FileStatus info;
    const bool reached = vekplatform::Status(imagePath, info) == 0;
    if (reached)
        RequireUnguarded(info, imagePath, reader, options);
    // The image takes the name by a rename, which replaces a link itself: a
    // user who made the link to put the image elsewhere would find it beside
    // the link instead, and the file the link points to as it was.
    if (link.IsSymbolicLink())
        throw MediaError(MediaError::Kind::InvalidArgument,
                         Quoted(imagePath) + " is a symbolic link; the image would replace the link, not " +
                             (reached ? "write to the file it points to" : "create the file it points to") +
                             ": give that file's own path, or remove the link");
    if (!info.IsRegular())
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
void RequireUnchangedWhileCopied(const DiscReader& reader, const DiscReader::Extent& extent, const File& file) {
    const SourceStamp* stamp = StampOf(reader, extent);
    if (stamp == nullptr)
        return;
    const std::string path = reader.PathOf(extent);
    if (std::optional<std::string> what = ChangeOfOpenFile(file, path, *stamp))
        throw MediaError(MediaError::Kind::SourcesChanged,
                         std::string(reader.PieceOf(extent).source ? "the source file " : "the image file ") +
                             Quoted(path) + " changed while the image was written (" + *what +
                             "); build the disc again");
}

// A disc of many small files is copied by a few threads, each taking the next
// extent: per file the cost is in opening, examining and closing it, which
// runs in parallel. One more thread for every this many source extents, up
// to kMaxWorkers: a disc of 100,000 small files took 1.21-1.37 s with 8,
// 1.25-1.41 s with 6 and 1.50-1.59 s with 4.
constexpr size_t kExtentsPerWorker = 256;
constexpr size_t kMaxWorkers = 8;

// Copies the disc's extents into the sized, empty target.
class ImageWriter {
public:
    ImageWriter(const DiscReader& reader, const File& target, const std::string& imagePath,
                const ExportOptions& options)
        : reader_(reader), target_(target), imagePath_(imagePath), options_(options), total_(reader.SizeInBytes()) {}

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
        RequireUnchangedWhileCopied(reader_, extent, file->Get());
        CopyData(extent, file->Get(), lane);
        RequireUnchangedWhileCopied(reader_, extent, file->Get());
    }

    void CopyData(const DiscReader::Extent& extent, const File& fd, Lane& lane) {
        FileStatus info;
        if (int error = fd.GetStatus(info))
            ReadFailed(extent, error);
        uint64_t size = info.size;
        // A piece reserves whole sectors; only what the file holds is copied, the rest stays a hole.
        uint64_t available = size > extent.filePosition ? std::min(extent.length, size - extent.filePosition) : 0;
        uint64_t end = extent.filePosition + available;
        // A file with blocks for all its bytes has no holes to look for (two lseeks saved per file).
        bool dense = info.storedBytes >= size;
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
        target_.StartWriteback(lane.unsyncedStart, length);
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
    void CopyDataOf(const DiscReader::Extent& extent, const File& fd, uint64_t from, uint64_t to, Lane& lane) {
        uint64_t position = from;
        while (position < to) {
            uint64_t start = 0;
            uint64_t hole = 0;
            if (fd.FindData(position, start, hole) == ENXIO)
                return;  // nothing but a hole up to the end of the file
            if (start >= to)
                return;
            uint64_t end = std::min(to, std::max(hole, start + 1));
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
    uint64_t CopyRange(const DiscReader::Extent& extent, const File& fd, uint64_t from, uint64_t to, uint64_t discAt,
                       Lane& lane) {
        while (from < to) {
            size_t chunk = static_cast<size_t>(std::min(to - from, kCopyChunk));
            size_t copied = 0;
            if (int error = fd.CopyTo(target_, from, discAt, chunk, copied)) {
                if (File::CannotCopyInSystem(error)) {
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
            Wrote(lane, discAt, discAt + copied);
            from += copied;
            discAt += copied;
            Progress(lane, discAt);
        }
        return to;
    }

    void CopySkippingZeros(const DiscReader::Extent& extent, const File& fd, uint64_t from, uint64_t to,
                           uint64_t discAt, Lane& lane) {
        if (!lane.buffer)
            lane.buffer = std::make_unique<char[]>(kBufferSize);
        char* buffer = lane.buffer.get();
        while (from < to) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(to - from, kBufferSize));
            size_t got = 0;
            if (int error = fd.ReadAt(buffer, want, from, got))
                ReadFailed(extent, error);
            if (got == 0)
                return;
            // Write the runs of non-zero sectors; zero sectors stay holes.
            size_t length = got;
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
                if (int error = target_.WriteAllAt(buffer + offset, runEnd - offset, discAt + offset))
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
    const File& target_;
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
    SequentialWriter(const DiscReader& reader, const File& target, const std::string& imagePath,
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
            RequireUnchangedWhileCopied(reader_, extent, file->Get());
            CopyExtent(extent, file->Get());
            RequireUnchangedWhileCopied(reader_, extent, file->Get());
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
    void CopyExtent(const DiscReader::Extent& extent, const File& fd) {
        uint64_t from = extent.filePosition;
        const uint64_t to = extent.filePosition + extent.length;
        while (from < to) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(to - from, kBufferSize));
            size_t got = 0;
            if (int error = fd.ReadAt(buffer_.get(), want, from, got))
                throw MediaError(MediaError::Kind::Io,
                                 "cannot read " + Quoted(reader_.PathOf(extent)) + ": " + ErrnoText(error));
            if (got == 0)
                break;
            Emit(buffer_.get(), got, false);
            from += got;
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
        if (int error = target_.WriteAll(data, length))
            WriteFailed(error);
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
            if (int error = target_.WriteAllAt(data + offset, runEnd - offset, position_ + offset))
                WriteFailed(error);
            offset = runEnd;
        }
    }

    const DiscReader& reader_;
    const File& target_;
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
uint32_t ImageMode(const Registration& registration, uint32_t group) {
    using namespace vekplatform;
    const CommonReaders readers = ReadersOfEveryFile(AccessOfFiles(registration), group);
    return kOwnerRead | kOwnerWrite | (readers.group ? kGroupRead | kGroupWrite : 0) |
           (readers.others ? kOthersRead | kOthersWrite : 0);
}

uint32_t GroupOfNewFileIn(const std::string& folder) {
    FileStatus info;
    if (vekplatform::Status(folder, info) == 0 && (info.permissions & vekplatform::kSetGroupId) != 0)
        return info.group;
    return vekplatform::EffectiveGroup();
}

bool IsStreamType(FileType type) {
    return type == FileType::Pipe || type == FileType::CharacterDevice;
}

// Whether the path names a stream the image is written to as it is: a FIFO or
// a character device, also through symbolic links (/dev/stdout).
bool IsStream(const std::string& imagePath) {
    FileStatus info;
    return vekplatform::Status(imagePath, info) == 0 && IsStreamType(info.type);
}

void ExportToStreamOf(const DiscReader& reader, const File& fd, const std::string& name, const ExportOptions& options) {
    FileStatus info;
    if (int error = fd.GetStatus(info))
        throw MediaError(MediaError::Kind::Io, "cannot examine " + Quoted(name) + ": " + ErrnoText(error));
    if (fd.IsTerminal())
        throw MediaError(MediaError::Kind::InvalidArgument,
                         "refusing to write the image to the terminal " + Quoted(name) +
                             "; redirect it to a file or a pipe");
    if (info.IsDirectory())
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
        if (int error = vekplatform::Rename(temp, imagePath))
            throw MediaError(MediaError::Kind::Io,
                             "cannot rename the image into place as " + Quoted(imagePath) + ": " + ErrnoText(error));
        return;
    }
    // Without force, a target that appeared meanwhile is still not replaced.
    bool byLink = false;
    const int error = vekplatform::RenameNoReplace(temp, imagePath, byLink);
    if (error == 0)
        return;
    if (byLink)
        throw MediaError(error == EEXIST ? MediaError::Kind::TargetExists : MediaError::Kind::Io,
                         "cannot put the image in place as " + Quoted(imagePath) + ": " + ErrnoText(error));
    if (error == EEXIST)
        throw MediaError(MediaError::Kind::TargetExists,
                         Quoted(imagePath) + " appeared while the image was written; it was left alone");
    throw MediaError(MediaError::Kind::Io,
                     "cannot rename the image into place as " + Quoted(imagePath) + ": " + ErrnoText(error));
}

}  // namespace

void ExportImage(const Registration& registration, const std::string& imagePath, const ExportOptions& options) {
    RequireUnchangedSources(registration);
    DiscReader reader(registration, 8);
    if (IsStream(imagePath)) {
        // Opened as it is: nothing is created, truncated or renamed.
        File fd;
        vekplatform::OpenOptions writing;
        writing.access = vekplatform::OpenOptions::Access::Write;
        if (int error = fd.Open(imagePath, writing))
            throw MediaError(MediaError::Kind::Io, "cannot open " + Quoted(imagePath) + ": " + ErrnoText(error));
        // What was opened is what was examined: a link turned meanwhile to a
        // regular file would otherwise be written through.
        FileStatus opened;
        if (fd.GetStatus(opened) != 0 || !IsStreamType(opened.type))
            throw MediaError(MediaError::Kind::InvalidArgument,
                             Quoted(imagePath) + " changed while it was opened; it is no longer a FIFO or a "
                                                "character device, and nothing was written to it");
        ExportToStreamOf(reader, fd, imagePath, options);
        if (int error = fd.Close())
            throw MediaError(KindOf(error), "cannot write " + Quoted(imagePath) + ": " + ErrnoText(error));
        return;
    }
    CheckTarget(imagePath, reader, options);

    const std::string folder = vekplatform::DirectoryOf(imagePath);
    const uint32_t group = GroupOfNewFileIn(folder);
    const uint32_t mode = ImageMode(registration, group);
    vekplatform::TempFile temp = CreateTempBeside(imagePath, "partial", mode);
    auto removePartial = [&]() -> std::string {
        const int error = vekplatform::RemoveFile(temp.path);
        if (error == 0 || error == ENOENT)
            return "; the partial image was removed";
        return "; the partial image " + Quoted(temp.path) + " could not be removed (" + ErrnoText(error) +
               "), delete it by hand";
    };
    try {
        // A file system that chose another group than expected: the group's bits go.
        using vekplatform::kGroupRead;
        using vekplatform::kGroupWrite;
        FileStatus made;
        if (temp.file.GetStatus(made) == 0 && made.group != group &&
            (made.permissions & (kGroupRead | kGroupWrite)) != 0)
            if (int error = temp.file.SetPermissions(made.permissions & ~(kGroupRead | kGroupWrite)))
                throw MediaError(MediaError::Kind::Io,
                                 "cannot set the mode of " + Quoted(temp.path) + ": " + ErrnoText(error));
        uint64_t total = reader.SizeInBytes();
        if (int error = temp.file.Resize(total)) {
            throw MediaError(KindOf(error), "cannot make " + Quoted(imagePath) + " " + std::to_string(total) +
                                                " bytes long: " + ErrnoText(error));
        }
        if (options.observe)
            SequentialWriter(reader, temp.file, imagePath, options, true).Run();
        else
            ImageWriter(reader, temp.file, imagePath, options).Run();
        if (int error = options.syncToDisk ? temp.file.Flush() : 0)
            throw MediaError(KindOf(error), "cannot write " + Quoted(imagePath) + ": " + ErrnoText(error));
        if (int error = temp.file.Close())
            throw MediaError(KindOf(error), "cannot write " + Quoted(imagePath) + ": " + ErrnoText(error));
        Publish(temp.path, imagePath, options.force);
    } catch (const MediaError& error) {
        temp.file.Close();
        throw MediaError(error.GetKind(), "export failed: " + std::string(error.what()) + removePartial());
    } catch (...) {
        temp.file.Close();
        removePartial();
        throw;
    }
    // The name is made lasting only with the data: on ext4 syncing the folder
    // waits for the image's data as well.
    if (options.syncToDisk)
        vekplatform::SyncDirectoryOf(imagePath);
}

void ExportImageToStream(const Registration& registration, vekplatform::NativeHandle fd, const std::string& name,
                         const ExportOptions& options) {
    RequireUnchangedSources(registration);
    DiscReader reader(registration, 8);
    // The handle stays the caller's: borrowed for the copy and given back.
    File stream = File::Adopt(fd);
    struct GiveBack {
        File& file;
        ~GiveBack() { file.Release(); }
    } giveBack{stream};
    ExportToStreamOf(reader, stream, name, options);
}

namespace {

Registration OpenForExport(const std::string& outputDir, ExportOptions& options) {
    Registration registration = OpenRegistration(outputDir, options.trustFolder);
    options.protectedPaths.push_back(RegistrationPath(outputDir));
    options.protectedPaths.push_back(vekplatform::JoinPath(outputDir, kLockFileName));
    return registration;
}

}  // namespace

void ExportOutputFolder(const std::string& outputDir, const std::string& imagePath, ExportOptions options) {
    Registration registration = OpenForExport(outputDir, options);
    ExportImage(registration, imagePath, options);
}

void ExportOutputFolderToStream(const std::string& outputDir, vekplatform::NativeHandle fd, const std::string& name,
                                ExportOptions options) {
    Registration registration = OpenForExport(outputDir, options);
    ExportImageToStream(registration, fd, name, options);
}

}  // namespace vekmedia
