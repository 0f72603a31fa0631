#include "foundation/platform.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

// fseeko/ftello take the position as off_t; on this platform it is 64-bit,
// which positions beyond 4 GiB need.
static_assert(sizeof(off_t) >= 8);

bool QueryHostFile(const char* path, HostFileStatus& status) {
    struct stat host;
    if (::stat(path, &host) != 0)
        return false;
    status.size = static_cast<uint64_t>(host.st_size);
    status.mode = static_cast<uint32_t>(host.st_mode);
    status.accessTime = host.st_atim.tv_sec;
    status.modificationTime = host.st_mtim.tv_sec;
    return true;
}

std::FILE* OpenHostFile(const char* path, const char* mode) {
    return std::fopen(path, mode);
}

// Unlike fopen's "wb", a file that is empty already is not truncated again.
// Three windows open "udfs.bin" one after the other, and ext4 takes the
// truncation of a file for a replacement of its contents: it writes the whole
// file out to disk when the file is closed, so every build would wait for its
// image to reach the disk. A symbolic link is not followed: the image is
// never written into what a link leads to.
std::FILE* OpenHostFileEmptied(const char* path) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return nullptr;
    struct stat status;
    std::FILE* stream = nullptr;
    if (::fstat(fd, &status) == 0 &&
        (!S_ISREG(status.st_mode) || status.st_size == 0 || ::ftruncate(fd, 0) == 0))
        stream = ::fdopen(fd, "wb");
    if (stream == nullptr) {
        ::close(fd);
        return nullptr;
    }
    return stream;
}

std::FILE* OpenHostTextFileForWriting(const char* path) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ELOOP) {
        fd = ::open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
        struct stat target;
        if (fd >= 0 && (::fstat(fd, &target) != 0 || S_ISREG(target.st_mode))) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0)
        return nullptr;
    std::FILE* stream = ::fdopen(fd, "w");
    if (stream == nullptr)
        ::close(fd);
    return stream;
}

bool IsHostStreamSeekable(std::FILE* stream) {
    return lseek(fileno(stream), 0, SEEK_CUR) >= 0;
}

bool IsHostStreamDiscarded(std::FILE* stream) {
    struct stat target;
    struct stat null;
    return fstat(fileno(stream), &target) == 0 && S_ISCHR(target.st_mode) && ::stat("/dev/null", &null) == 0 &&
           S_ISCHR(null.st_mode) && target.st_rdev == null.st_rdev;
}

bool SeekHostStream(std::FILE* stream, uint64_t position) {
    if (position > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
        return false;
    return fseeko(stream, static_cast<off_t>(position), SEEK_SET) == 0;
}

bool TellHostStream(std::FILE* stream, uint64_t& position) {
    const off_t at = ftello(stream);
    if (at < 0)
        return false;
    position = static_cast<uint64_t>(at);
    return true;
}

bool IsHostStreamDiskFile(std::FILE* stream) {
    struct stat status;
    return fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode);
}

bool WriteHostStreamAt(std::FILE* stream, const void* data, std::size_t count, uint64_t position) {
    const int fd = fileno(stream);
    const char* bytes = static_cast<const char*>(data);
    while (count > 0) {
        if (position > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
            return false;
        const ssize_t wrote = ::pwrite(fd, bytes, count, static_cast<off_t>(position));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        bytes += wrote;
        count -= static_cast<std::size_t>(wrote);
        position += static_cast<uint64_t>(wrote);
    }
    return true;
}

bool HostLocalTime(std::time_t time, std::tm& local, long& offsetSeconds) {
    if (localtime_r(&time, &local) == nullptr)
        return false;
    offsetSeconds = local.tm_gmtoff;
    return true;
}

bool HostUtcTime(std::time_t time, std::tm& utc) {
    return gmtime_r(&time, &utc) != nullptr;
}

long HostStandardUtcOffset() {
    return -timezone;
}
