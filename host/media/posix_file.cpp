/*
 * Thin helpers over POSIX file calls: an owner for a descriptor, path splitting and joining, and
 * the steps for replacing a file by way of a temporary one. Such a replacement creates the
 * temporary file beside the target, fills it with WriteAllAt, and syncs the folder once the name
 * is in place. Failures come back as errno values or as MediaError, except in SyncDirectoryOf,
 * which reports none.
 */
#include "media/posix_file.h"

#include "media/media_error.h"
#include "vekudfs/quote.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

using vekudfs::Quoted;

namespace vekmedia::posix {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Without this test a self-move would close the descriptor and then keep its number.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.Release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0)
        ::close(fd_);
}

int UniqueFd::Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

int UniqueFd::Close() {
    if (fd_ < 0)
        return 0;
    // Ownership is given up before the close, so the destructor cannot close the number again,
    // even after an error, when it may already belong to another file.
    int result = ::close(Release());
    return result == 0 ? 0 : errno;
}

std::string ErrnoText(int error) {
    return std::strerror(error);
}

// "disc.img" gives ".", "/disc.img" gives "/", and "/a/disc.img" gives "/a".
std::string DirectoryOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string LeafOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JoinPath(const std::string& directory, const std::string& name) {
    if (directory.empty())
        return name;
    if (directory.back() == '/')
        return directory + name;
    return directory + "/" + name;
}

std::string CurrentDirectory() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr)
            return buffer.data();
        // ERANGE means the path did not fit, so the buffer is doubled and the call repeated.
        if (errno != ERANGE)
            throw MediaError(MediaError::Kind::Io,
                             "cannot find the current folder: " + ErrnoText(errno));
        buffer.resize(buffer.size() * 2);
    }
}

int64_t MtimeNs(const struct stat& info) {
    return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// The process id keeps processes apart and the atomic counter keeps threads apart, as in
// ".disc.img.partial-1234-0". The same folder means the same file system, which a later rename
// needs.
TempFile CreateTempBeside(const std::string& finalPath, const char* tag, mode_t mode) {
    static std::atomic<unsigned> counter{0};
    std::string folder = DirectoryOf(finalPath);
    std::string leaf = LeafOf(finalPath);
    for (;;) {
        std::string name = JoinPath(folder, "." + leaf + "." + tag + "-" + std::to_string(::getpid()) + "-" +
                                                std::to_string(counter++));
        // O_EXCL refuses a name that exists, even as a symbolic link; the loop then tries the next
        // number.
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0)
            return TempFile{UniqueFd(fd), name};
        if (errno != EEXIST) {
            // Saved first, since building the message may change errno.
            int error = errno;
            throw MediaError(error == ENOSPC || error == EDQUOT ? MediaError::Kind::NoSpace
                                                                : MediaError::Kind::Io,
                             "cannot create a file in the folder " + Quoted(folder) + ": " + ErrnoText(error));
        }
    }
}

// pwrite may write less than asked: if 4096 of 10000 bytes at offset 0 are taken, the next call
// writes 5904 at 4096.
int WriteAllAt(int fd, const void* data, size_t length, uint64_t offset) {
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t written = ::pwrite(fd, bytes, length, static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // Treated as an error, because repeating a call that makes no progress could loop forever.
        if (written == 0)
            return EIO;
        bytes += written;
        length -= static_cast<size_t>(written);
        offset += static_cast<uint64_t>(written);
    }
    return 0;
}

// Syncing the folder makes a new or renamed entry in it durable, which syncing the file alone need
// not do.
void SyncDirectoryOf(const std::string& path) {
    int fd = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace vekmedia::posix
