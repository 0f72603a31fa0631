#include "imagefile/image_file.h"

#include <limits>
#include <sys/types.h>

#include "build/disk_image_exception.h"

namespace {

// Code of every failure of the image file (queue code 13).
constexpr int kImageFileFailure = 2;

// fseeko/ftello take the position as off_t; on this platform it is 64-bit,
// which positions beyond 4 GiB need.
static_assert(sizeof(off_t) >= 8);

}  // namespace

ImageFile::ImageFile() : blockSize_(1), baseSector_(0), stream_(nullptr) {}

ImageFile::~ImageFile() {
    if (stream_ != nullptr)
        std::fclose(stream_);
}

void ImageFile::Fail() const {
    throw CDiskImageException(kImageFileFailure, path_);
}

void ImageFile::Open(const String& path, unsigned blockSize, unsigned baseSector) {
    blockSize_ = blockSize;
    baseSector_ = baseSector;
    path_ = path;
    stream_ = std::fopen(path_.CStr(), "wb");
    if (stream_ == nullptr)
        Fail();
}

int ImageFile::SeekSector(unsigned sector) {
    // The distance from the base is taken modulo 2^32, so a base of "one
    // before sector 0" (0xFFFFFFFF, the file-system window of a disc whose file
    // set descriptor is partition block 0) still places sector 257 at block 258.
    // A distance of 2^31 sectors or more is a sector below the base, which would
    // land far beyond the file's end: it is refused as a failed seek.
    const uint32_t distance = sector - baseSector_;
    bool placed = false;
    if (distance < (uint32_t{1} << 31)) {
        const uint64_t position = static_cast<uint64_t>(distance) * blockSize_;
        placed = position <= static_cast<uint64_t>(std::numeric_limits<off_t>::max()) &&
                 fseeko(stream_, static_cast<off_t>(position), SEEK_SET) == 0;
    }
    if (!placed) {
        std::fputs("Unable to set file pointer on image file!\n", stdout);
        std::fflush(stdout);
        Fail();
    }
    return 0;
}

unsigned ImageFile::Write(const void* data, unsigned byteCount) {
    const std::size_t written = std::fwrite(data, 1, byteCount, stream_);
    if (written < byteCount || std::ferror(stream_))
        Fail();
    return static_cast<unsigned>(written);
}

uint32_t ImageFile::CurrentSector() const {
    const uint64_t position = static_cast<uint64_t>(ftello(stream_));
    return static_cast<uint32_t>(position / blockSize_ + baseSector_);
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
