#include "imagefile/image_file.h"

#include <algorithm>
#include <new>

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

}  // namespace

ImageFile::ImageFile()
    : blockSize_(1), baseSector_(0), stream_(nullptr), buffer_(nullptr), seekable_(false), position_(0),
      pendingZeros_(0), writtenEnd_(0) {}

ImageFile::~ImageFile() {
    if (stream_ != nullptr)
        std::fclose(stream_);
    delete[] buffer_;
}

void ImageFile::Fail() const {
    throw CDiskImageException(kImageFileFailure, path_);
}

void ImageFile::Open(const String& path, unsigned blockSize, unsigned baseSector) {
    blockSize_ = blockSize;
    baseSector_ = baseSector;
    path_ = path;
    stream_ = OpenHostFileEmptied(path_.CStr());
    if (stream_ == nullptr)
        Fail();
    // Without memory for it the stream keeps the C library's own buffer.
    if (buffer_ == nullptr)
        buffer_ = new (std::nothrow) char[kStreamBufferSize];
    if (buffer_ != nullptr)
        std::setvbuf(stream_, buffer_, _IOFBF, kStreamBufferSize);
    seekable_ = IsHostStreamSeekable(stream_);
    position_ = 0;
    pendingZeros_ = 0;
    writtenEnd_ = 0;
}

void ImageFile::FillGap() {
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
            placed = SeekHostStream(stream_, position);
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
    if (std::fflush(stream_) != 0 || std::ferror(stream_))
        Fail();
    // Closing can still fail (a delayed write error of the host file system):
    // the stream is gone either way, but the failure is reported.
    const int closed = std::fclose(stream_);
    stream_ = nullptr;
    if (closed != 0)
        Fail();
}
