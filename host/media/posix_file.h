#pragma once

// Small POSIX helpers shared by the media layer's files; not part of its API.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vekmedia::posix {

// Owns one file descriptor; closes it on destruction without checking.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release();
    // Closes and reports close's own failure (errno kept), for files written to.
    int Close();

private:
    int fd_ = -1;
};

std::string ErrnoText(int error);

// The folder part of a path ("." when it has none), and the last part.
std::string DirectoryOf(const std::string& path);
std::string LeafOf(const std::string& path);

// directory + "/" + name, without doubling a "/" that ends the directory.
std::string JoinPath(const std::string& directory, const std::string& name);

// The current folder; throws MediaError (Io) when it cannot be found.
std::string CurrentDirectory();

int64_t MtimeNs(const struct stat& info);

// A new file beside finalPath, named ".<leaf>.<tag>-<pid>-<n>", created with
// O_EXCL (never through a symbolic link) and mode less the umask. Throws
// MediaError (Io) on failure.
struct TempFile {
    UniqueFd fd;
    std::string path;
};
TempFile CreateTempBeside(const std::string& finalPath, const char* tag, mode_t mode = 0666);

// pwrite of the whole range, retried on EINTR and short writes; returns 0 or an errno.
int WriteAllAt(int fd, const void* data, size_t length, uint64_t offset);

// Makes a rename in path's folder durable. Best effort: a folder that cannot be
// synced (some file systems refuse) leaves the rename done.
void SyncDirectoryOf(const std::string& path);

}  // namespace vekmedia::posix
