#include "imagefile/image_file.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "entry/disk_image_exception.h"
#include "foundation/platform.h"

namespace {

// Code of every failure of the image file (queue code 13).
constexpr int kImageFileFailure = 2;

// The longest gap a forward seek fills with zeros instead of moving the stream.
constexpr uint64_t kMaxZeroFill = 64 * 1024;

const unsigned char kZeros[kMaxZeroFill] = {};

// The stream's buffer: the file-system window writes the whole image, a few
// hundred megabytes for a disc of small files.
constexpr std::size_t kStreamBufferSize = 256 * 1024;

// The chunks a disk file's window hands to its writing thread: at most
// kChunkCount of kChunkSize bytes exist, being filled, queued or written.
constexpr std::size_t kChunkSize = 1024 * 1024;
constexpr std::size_t kChunkCount = 4;

}  // namespace

// A chunk of bytes for the writing thread. Past what has been gathered into
// it, a chunk holds zeros, so the zeros of a gap are gathered by moving on.
// It remembers the spans written with data, and before it is filled again only
// those are cleared: a file entry fills a tenth of its sector, and writing
// the zeros of every gap took a third of the time the entries were made in.
// A seek hands over the piece gathered so far and the next piece goes on in
// the same chunk: the directories, written a few hundred bytes between seeks,
// would otherwise wait for the thread at every seek.
struct ImageFile::Chunk {
    std::unique_ptr<char[]> bytes{new char[kChunkSize]()};
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // [begin, end), in order
    bool spansLost = false;  // more spans than kept: anything before end may hold data
    std::size_t end = 0;     // the end of the last span
    // Under the writer's lock: pieces of the chunk queued or being written,
    // and whether the window still gathers into it.
    unsigned queued = 0;
    bool filling = false;

    void NoteData(std::size_t begin, std::size_t count) {
        end = begin + count;
        if (!spans.empty() && spans.back().second == begin)
            spans.back().second = end;
        else if (spans.size() < kMostSpans)
            spans.emplace_back(begin, end);
        else
            spansLost = true;
    }

    void Clean() {
        if (spansLost) {
            std::memset(bytes.get(), 0, end);
        } else {
            for (const auto& [begin, spanEnd] : spans)
                std::memset(bytes.get() + begin, 0, spanEnd - begin);
        }
        spans.clear();
        spansLost = false;
        end = 0;
    }

private:
    static constexpr std::size_t kMostSpans = 2048;
};

// The writing thread of a window on a disk file. It writes the pieces handed
// to it in the order given, each at its position, so a later piece over the
// bytes of an earlier one wins as it would have in the stream. Until a full
// chunk's worth has been handed over, pieces are written on the caller's
// thread: a small image (and the windows of the head and tail) never starts
// one.
class ImageFile::Writer {
public:
    explicit Writer(std::FILE* stream) : stream_(stream) {}
    ~Writer() { Stop(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // A chunk to fill, all zeros: a free one, or a new one while fewer than
    // kChunkCount exist, or the next one the thread frees.
    Chunk* Take() {
        std::unique_lock<std::mutex> lock(mutex_);
        Chunk* chunk = nullptr;
        if (free_.empty() && chunks_.size() < kChunkCount) {
            chunks_.push_back(std::make_unique<Chunk>());
            chunk = chunks_.back().get();
        } else {
            freed_.wait(lock, [this] { return !free_.empty(); });
            chunk = free_.back();
            free_.pop_back();
            lock.unlock();
            chunk->Clean();
            lock.lock();
        }
        chunk->filling = true;
        return chunk;
    }

    // The window gathers no more into chunk: it is free once its pieces are written.
    void Release(Chunk* chunk) {
        std::lock_guard<std::mutex> lock(mutex_);
        chunk->filling = false;
        FreeIfDone(chunk);
    }

    // Writes size bytes of chunk from offset at position, now or on the
    // thread. After a failure pieces are dropped.
    void Submit(Chunk* chunk, std::size_t offset, std::size_t size, uint64_t position) {
        handedOver_ += size;
        if (!thread_.joinable() && handedOver_ >= kChunkSize) {
            try {
                thread_ = std::thread([this] { Run(); });
            } catch (const std::system_error&) {
                // Without a thread of its own the window writes on the caller's.
            }
        }
        const Piece piece{chunk, offset, size, position};
        if (!thread_.joinable()) {
            WritePiece(piece);
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        ++chunk->queued;
        queue_.push_back(piece);
        work_.notify_one();
    }

    // Waits until every piece handed over is written; false when any failed.
    bool Drain() {
        std::unique_lock<std::mutex> lock(mutex_);
        freed_.wait(lock, [this] { return queue_.empty() && !busy_; });
        return !Failed();
    }

    bool Failed() const { return failed_.load(std::memory_order_acquire); }

    // Ends the thread once the pieces queued are written.
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        work_.notify_one();
        if (thread_.joinable())
            thread_.join();
    }

private:
    struct Piece {
        Chunk* chunk;
        std::size_t offset;
        std::size_t size;
        uint64_t position;
    };

    void WritePiece(const Piece& piece) {
        if (!Failed() && !WriteHostStreamAt(stream_, piece.chunk->bytes.get() + piece.offset, piece.size,
                                            piece.position))
            failed_.store(true, std::memory_order_release);
    }

    // Called with the lock held.
    void FreeIfDone(Chunk* chunk) {
        if (chunk->filling || chunk->queued != 0)
            return;
        free_.push_back(chunk);
        freed_.notify_all();
    }

    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            work_.wait(lock, [this] { return !queue_.empty() || stopping_; });
            if (queue_.empty())
                return;
            const Piece piece = queue_.front();
            queue_.pop_front();
            busy_ = true;
            lock.unlock();
            WritePiece(piece);
            lock.lock();
            busy_ = false;
            --piece.chunk->queued;
            FreeIfDone(piece.chunk);
            freed_.notify_all();  // Drain waits for the queue to empty
        }
    }

    std::FILE* stream_;
    std::vector<std::unique_ptr<Chunk>> chunks_;
    uint64_t handedOver_ = 0;  // the caller's count
    std::mutex mutex_;
    std::condition_variable work_;   // a piece queued, or the end
    std::condition_variable freed_;  // a chunk free, or a piece written
    std::vector<Chunk*> free_;
    std::deque<Piece> queue_;
    bool busy_ = false;  // the thread writes a piece it took off the queue
    bool stopping_ = false;
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

ImageFile::ImageFile()
    : blockSize_(1), baseSector_(0), stream_(nullptr), buffer_(nullptr), seekable_(false), position_(0),
      pendingZeros_(0), writtenEnd_(0), chunk_(nullptr), pieceStart_(0), chunkUsed_(0), chunkStart_(0) {}

ImageFile::~ImageFile() {
    // As closing a stream flushes its buffer, the bytes gathered go to the
    // file, unchecked; the thread writes them before the stream goes.
    if (writer_ != nullptr && chunkUsed_ > pieceStart_) {
        try {
            writer_->Submit(chunk_, pieceStart_, chunkUsed_ - pieceStart_, chunkStart_);
        } catch (...) {
        }
    }
    writer_.reset();
    if (stream_ != nullptr)
        std::fclose(stream_);
    delete[] buffer_;
}

void ImageFile::Fail() const {
    throw CDiskImageException(kImageFileFailure, path_);
}

void ImageFile::Open(const String& path, unsigned blockSize, unsigned baseSector) {
    writer_.reset();
    chunk_ = nullptr;
    blockSize_ = blockSize;
    baseSector_ = baseSector;
    path_ = path;
    stream_ = OpenHostFileEmptied(path_.CStr());
    if (stream_ == nullptr)
        Fail();
    seekable_ = IsHostStreamSeekable(stream_);
    position_ = 0;
    pendingZeros_ = 0;
    writtenEnd_ = 0;
    pieceStart_ = 0;
    chunkUsed_ = 0;
    chunkStart_ = 0;
    if (seekable_ && IsHostStreamDiskFile(stream_)) {
        writer_ = std::make_unique<Writer>(stream_);
        chunk_ = writer_->Take();
        return;
    }
    // Without memory for it the stream keeps the C library's own buffer.
    if (buffer_ == nullptr)
        buffer_ = new (std::nothrow) char[kStreamBufferSize];
    if (buffer_ != nullptr)
        std::setvbuf(stream_, buffer_, _IOFBF, kStreamBufferSize);
}

void ImageFile::CheckWriter() const {
    if (writer_ != nullptr && writer_->Failed())
        Fail();
}

void ImageFile::HandOver() {
    if (chunkUsed_ > pieceStart_)
        writer_->Submit(chunk_, pieceStart_, chunkUsed_ - pieceStart_, chunkStart_);
    chunkStart_ += chunkUsed_ - pieceStart_;
    if (chunkUsed_ < kChunkSize) {
        pieceStart_ = chunkUsed_;  // the next piece goes on in the same chunk
        return;
    }
    writer_->Release(chunk_);
    chunk_ = writer_->Take();
    pieceStart_ = 0;
    chunkUsed_ = 0;
}

void ImageFile::Gather(const void* data, std::size_t byteCount) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (byteCount > 0) {
        if (chunkUsed_ == kChunkSize)
            HandOver();
        const std::size_t count = std::min(byteCount, kChunkSize - chunkUsed_);
        if (bytes != nullptr) {
            std::memcpy(chunk_->bytes.get() + chunkUsed_, bytes, count);
            chunk_->NoteData(chunkUsed_, count);
            bytes += count;
        }
        chunkUsed_ += count;
        byteCount -= count;
    }
}

void ImageFile::FillGap() {
    if (writer_ != nullptr) {
        Gather(nullptr, static_cast<std::size_t>(pendingZeros_));
        pendingZeros_ = 0;
        return;
    }
    while (pendingZeros_ > 0) {
        const std::size_t count = static_cast<std::size_t>(std::min(pendingZeros_, kMaxZeroFill));
        if (std::fwrite(kZeros, 1, count, stream_) < count || std::ferror(stream_)) {
            Resync();
            Fail();
        }
        pendingZeros_ -= count;
    }
}

void ImageFile::Resync() {
    if (writer_ != nullptr) {
        // The window stands where its bytes end, the pending zeros dropped.
        position_ = chunkStart_ + (chunkUsed_ - pieceStart_);
        pendingZeros_ = 0;
        return;
    }
    pendingZeros_ = 0;
    uint64_t position;
    if (TellHostStream(stream_, position))
        position_ = position;
}

int ImageFile::SeekSector(unsigned sector) {
    // The distance from the base is taken modulo 2^32, so a base of "one
    // before sector 0" (0xFFFFFFFF, the file-system window of a disc whose file
    // set descriptor is partition block 0) still places sector 257 at block 258.
    // A distance of 2^31 sectors or more is a sector below the base, which would
    // land far beyond the file's end: it is refused as a failed seek.
    const uint32_t distance = sector - baseSector_;
    bool placed = false;
    bool moved = false;  // the stream was asked to move, so where it stands is unknown on failure
    if (distance < (uint32_t{1} << 31)) {
        const uint64_t position = static_cast<uint64_t>(distance) * blockSize_;
        const uint64_t streamAt = position_ - pendingZeros_;
        if (!seekable_) {
            moved = true;
            placed = SeekHostStream(stream_, position);
        } else if (position == streamAt) {
            placed = true;
            pendingZeros_ = 0;
        } else if (position > streamAt && streamAt >= writtenEnd_ && position - streamAt <= kMaxZeroFill) {
            // Nothing of this window lies beyond the stream: zeros there give
            // the bytes a seek would (a hole reads as zeros).
            placed = true;
            pendingZeros_ = position - streamAt;
        } else {
            moved = true;
            if (writer_ != nullptr) {
                // The bytes so far go at their place; as when a stream's
                // buffer is flushed by a seek, a failure to write them fails
                // the seek. The stream itself is moved only to learn whether
                // the host accepts the position, which it has for any up to
                // the farthest byte written.
                HandOver();
                placed = !writer_->Failed() && (position <= writtenEnd_ || SeekHostStream(stream_, position));
                if (placed)
                    chunkStart_ = position;
            } else {
                placed = SeekHostStream(stream_, position);
            }
            pendingZeros_ = 0;
        }
        if (placed)
            position_ = position;
    }
    if (!placed) {
        if (moved)
            Resync();
        std::fputs("Unable to set file pointer on image file!\n", stdout);
        std::fflush(stdout);
        Fail();
    }
    return 0;
}

unsigned ImageFile::Write(const void* data, unsigned byteCount) {
    if (writer_ != nullptr) {
        CheckWriter();
        if (byteCount > 0) {
            FillGap();
            Gather(data, byteCount);
        }
        position_ += byteCount;
        writtenEnd_ = std::max(writtenEnd_, position_);
        return byteCount;
    }
    if (byteCount > 0)
        FillGap();
    const std::size_t written = std::fwrite(data, 1, byteCount, stream_);
    if (written < byteCount || std::ferror(stream_)) {
        Resync();
        Fail();
    }
    position_ += written;
    writtenEnd_ = std::max(writtenEnd_, position_);
    return static_cast<unsigned>(written);
}

uint32_t ImageFile::CurrentSector() const {
    return static_cast<uint32_t>(position_ / blockSize_ + baseSector_);
}

void ImageFile::SetBaseSector(unsigned baseSector) {
    baseSector_ = baseSector;
}

void ImageFile::Close() {
    if (stream_ == nullptr)
        return;
    if (writer_ != nullptr) {
        CheckWriter();
        HandOver();
        if (!writer_->Drain())
            Fail();
        writer_.reset();
        chunk_ = nullptr;
    }
    if (std::fflush(stream_) != 0 || std::ferror(stream_))
        Fail();
    // Closing can still fail (a delayed write error of the host file system):
    // the stream is gone either way, but the failure is reported.
    const int closed = std::fclose(stream_);
    stream_ = nullptr;
    if (closed != 0)
        Fail();
}
