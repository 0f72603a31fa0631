/*
 * Carries out the platform calls with Linux system calls and hands their errno values back as
 * results. Status calls by path, by open file and by folder entry all fill one stat structure and
 * pass it through StatusFrom, so their answers can be compared. File and Folder own their
 * descriptors: opening or assigning over one closes what it held before. Descriptors opened here
 * are marked close-on-exec, so programs started later do not inherit them unless
 * PointStandardStream passes one on. Reads, in-system copies and locks are repeated when a signal
 * interrupts them.
 */
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace vekplatform {

namespace {

// The seconds are widened before the multiplication so that it is done in 64 bits. Times before
// 1970 work too: -1 s and 750000000 ns give -250000000.
int64_t Nanoseconds(const struct timespec& time) {
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

FileType TypeOf(mode_t mode) {
    if (S_ISREG(mode))
        return FileType::Regular;
    if (S_ISDIR(mode))
        return FileType::Directory;
    if (S_ISLNK(mode))
        return FileType::SymbolicLink;
    if (S_ISFIFO(mode))
        return FileType::Pipe;
    if (S_ISSOCK(mode))
        return FileType::Socket;
    if (S_ISCHR(mode))
        return FileType::CharacterDevice;
    if (S_ISBLK(mode))
        return FileType::BlockDevice;
    return FileType::Other;
}

FileStatus StatusFrom(const struct stat& info) {
    FileStatus status;
    status.type = TypeOf(info.st_mode);
    status.id = FileId(static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino));
    status.size = static_cast<uint64_t>(info.st_size);
    // st_blocks counts units of 512 bytes whatever the file system's block size is, so a sparse
    // file can store less than its size.
    status.storedBytes = static_cast<uint64_t>(info.st_blocks) * 512;
    status.modifiedNs = Nanoseconds(info.st_mtim);
    status.modifiedSeconds = static_cast<int64_t>(info.st_mtim.tv_sec);
    status.accessedSeconds = static_cast<int64_t>(info.st_atim.tv_sec);
    // The mask drops the file type bits: mode 0100644 becomes 0644.
    status.permissions = static_cast<uint32_t>(info.st_mode & 07777);
    status.owner = static_cast<uint32_t>(info.st_uid);
    status.group = static_cast<uint32_t>(info.st_gid);
    status.links = static_cast<uint64_t>(info.st_nlink);
    return status;
}

// Only for calls that return 0 on success. It must wrap the call directly, since any call in
// between could change errno.
int Result(int returned) {
    return returned == 0 ? 0 : errno;
}

}  // namespace

std::string ErrorText(int error) {
    return std::strerror(error);
}

bool IsNoSpace(int error) {
    return error == ENOSPC || error == EDQUOT;
}

// "disc.img" gives ".", "/disc.img" gives "/" and "a/b" gives "a". A slash at the end counts as a
// separator: "a/b/" gives "a/b", and LeafOf gives an empty name.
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
    // An empty directory adds no slash, which would turn a relative name into an absolute one.
    if (directory.empty())
        return name;
    if (directory.back() == '/')
        return directory + name;
    return directory + "/" + name;
}

int CurrentDirectory(std::string& folder) {
    std::string buffer(PATH_MAX, '\0');
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            // Copying through c_str() ends the text at the first zero byte and leaves out the
            // unused rest of the buffer.
            folder = buffer.c_str();
            return 0;
        }
        // ERANGE means the path did not fit, so the buffer is doubled and the call repeated.
        if (errno != ERANGE)
            return errno;
        buffer.resize(buffer.size() * 2);
    }
}

int Status(const std::string& path, FileStatus& status) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return errno;
    status = StatusFrom(info);
    return 0;
}

int LinkStatus(const std::string& path, FileStatus& status) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return errno;
    status = StatusFrom(info);
    return 0;
}

int CanWriteInto(const std::string& folder) {
    // Making a name in a folder takes search permission as well as write permission.
    return Result(::access(folder.c_str(), W_OK | X_OK));
}

size_t LongestPath() {
    return PATH_MAX;
}

int RemoveFile(const std::string& path) {
    return Result(::unlink(path.c_str()));
}

int Rename(const std::string& from, const std::string& to) {
    return Result(::rename(from.c_str(), to.c_str()));
}

int RenameNoReplace(const std::string& from, const std::string& to, bool& byLink) {
    byLink = false;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    const int error = errno;
    // These two errors say that the flag or the call is not supported. Others, such as EEXIST, are
    // the real answer and must not lead to the second way.
    if (error != EINVAL && error != ENOSYS)
        return error;
    // The file system has no exclusive rename: link refuses an existing name as well.
    byLink = true;
    // The new name is made before the old one is removed, so the file has a name throughout.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}

void SyncDirectoryOf(const std::string& path) {
    int fd = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

namespace {

// Types as the kernel's statfs gives them.
struct SizelessFileSystem {
    unsigned long type;
    const char* name;
};
constexpr SizelessFileSystem kSizelessFileSystems[] = {
    {0x9fa0, "proc"},           {0x62656572, "sysfs"},   {0x64626720, "debugfs"}, {0x74726163, "tracefs"},
    {0x73636673, "securityfs"}, {0x27e0eb, "cgroup"},    {0x63677270, "cgroup2"}, {0x62656570, "configfs"},
    {0xf97cff8c, "selinuxfs"},  {0x65735543, "fusectl"},
};

}  // namespace

const char* SizelessFileSystemOf(const std::string& path) {
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0)
        return nullptr;
    // Both sides are compared as unsigned, because a type such as 0xf97cff8c would be negative in
    // a signed 32-bit field.
    for (const SizelessFileSystem& system : kSizelessFileSystems)
        if (static_cast<unsigned long>(info.f_type) == system.type)
            return system.name;
    return nullptr;
}

File& File::operator=(File&& other) noexcept {
    // Without this check, assigning a file to itself would close its handle and then keep the
    // closed number.
    if (this != &other) {
        if (handle_ >= 0)
            ::close(handle_);
        handle_ = other.Release();
    }
    return *this;
}

File::~File() {
    if (handle_ >= 0)
        ::close(handle_);
}

int File::Open(const std::string& path, const OpenOptions& options) {
    // O_NOCTTY keeps a terminal opened by path from becoming the controlling terminal of the
    // process.
    int flags = O_CLOEXEC | O_NOCTTY;
    switch (options.access) {
    case OpenOptions::Access::Read:
        flags |= O_RDONLY;
        break;
    case OpenOptions::Access::Write:
        flags |= O_WRONLY;
        break;
    case OpenOptions::Access::ReadWrite:
        flags |= O_RDWR;
        break;
    }
    if (options.create == OpenOptions::Create::IfMissing)
        flags |= O_CREAT;
    else if (options.create == OpenOptions::Create::New)
        flags |= O_CREAT | O_EXCL;
    if (options.truncate)
        flags |= O_TRUNC;
    if (options.append)
        flags |= O_APPEND;
    if (options.noFollow)
        flags |= O_NOFOLLOW;
    // O_NONBLOCK stays set on the descriptor, so later reads and writes of a pipe or device can
    // give EAGAIN as well.
    if (options.noWait)
        flags |= O_NONBLOCK;
    int fd = ::open(path.c_str(), flags, static_cast<mode_t>(options.permissions));
    // On failure the object keeps the file it had; only a successful open replaces and closes it.
    if (fd < 0)
        return errno;
    *this = File(fd);
    return 0;
}

int File::Close() {
    if (handle_ < 0)
        return 0;
    // The handle is given up before the result is known. Linux frees the descriptor even when
    // close reports an error, and closing the number again could hit a file opened since by
    // another thread.
    return Result(::close(Release()));
}

int File::ReadAt(void* buffer, size_t length, uint64_t offset, size_t& got) const {
    for (;;) {
        // pread leaves the file position alone, so threads can read through one File at once.
        // Fewer bytes than asked for may come back before the end of the file; got is set only on
        // success.
        ssize_t read = ::pread(handle_, buffer, length, static_cast<off_t>(offset));
        if (read >= 0) {
            got = static_cast<size_t>(read);
            return 0;
        }
        if (errno != EINTR)
            return errno;
    }
}

int File::Read(void* buffer, size_t length, size_t& got) const {
    for (;;) {
        ssize_t read = ::read(handle_, buffer, length);
        if (read >= 0) {
            got = static_cast<size_t>(read);
            return 0;
        }
        if (errno != EINTR)
            return errno;
    }
}

int File::WriteAllAt(const void* data, size_t length, uint64_t offset) const {
    const char* bytes = static_cast<const char*>(data);
    // The system may take only a part. If 4096 of 10000 bytes are written, the next round writes
    // the remaining 5904 at offset + 4096.
    while (length > 0) {
        ssize_t written = ::pwrite(handle_, bytes, length, static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // A write that takes nothing would otherwise repeat forever.
        if (written == 0)
            return EIO;
        bytes += written;
        length -= static_cast<size_t>(written);
        offset += static_cast<uint64_t>(written);
    }
    return 0;
}

int File::WriteAll(const void* data, size_t length) const {
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t written = ::write(handle_, bytes, length);
        if (written < 0) {
            int error = errno;
            if (error == EINTR)
                continue;
            // The wait has no time limit. The result of poll is not needed, because the repeated
            // write reports an error itself.
            if (error == EAGAIN || error == EWOULDBLOCK) {
                struct pollfd wait {
                    handle_, POLLOUT, 0
                };
                ::poll(&wait, 1, -1);
                continue;
            }
            return error;
        }
        if (written == 0)
            return EIO;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return 0;
}

int File::GetStatus(FileStatus& status) const {
    struct stat info {};
    if (::fstat(handle_, &info) != 0)
        return errno;
    status = StatusFrom(info);
    return 0;
}

int File::Resize(uint64_t size) const {
    return Result(::ftruncate(handle_, static_cast<off_t>(size)));
}

int File::SetPermissions(uint32_t permissions) const {
    return Result(::fchmod(handle_, static_cast<mode_t>(permissions)));
}

int File::Flush() const {
    return Result(::fsync(handle_));
}

// A length of 0 means up to the end of the file, not an empty range.
void File::StartWriteback(uint64_t offset, uint64_t length) const {
    ::sync_file_range(handle_, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

int File::FlushData() const {
    // Offset 0 with length 0 covers the whole file. The first flag waits for pages already being
    // written, which may have changed since; the other two send the changed pages out and wait for
    // them.
    return Result(::sync_file_range(handle_, 0, 0,
                                    SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER));
}

// Both lseek calls move the file's own position, which Read and WriteAll use. With data in the
// first 4096 bytes, a hole up to 1048576 and 4096 more bytes of data, from = 8192 gives [1048576,
// 1052672). The end of a file counts as a hole, so SEEK_HOLE finds an end for the last stretch
// too.
int File::FindData(uint64_t from, uint64_t& dataStart, uint64_t& dataEnd) const {
    off_t data = ::lseek(handle_, static_cast<off_t>(from), SEEK_DATA);
    if (data < 0) {
        if (errno == ENXIO)
            return ENXIO;
        dataStart = from;
        dataEnd = UINT64_MAX;
        return 0;
    }
    off_t hole = ::lseek(handle_, data, SEEK_HOLE);
    dataStart = static_cast<uint64_t>(data);
    dataEnd = hole < 0 ? UINT64_MAX : static_cast<uint64_t>(hole);
    return 0;
}

int File::CopyTo(const File& target, uint64_t from, uint64_t to, size_t length, size_t& copied) const {
    for (;;) {
        // Passing offsets leaves both files' positions unmoved. They are set anew for each try,
        // and a successful call may still copy less than length.
        off_t in = static_cast<off_t>(from);
        off_t out = static_cast<off_t>(to);
        ssize_t done = ::copy_file_range(handle_, &in, target.handle_, &out, length, 0);
        if (done >= 0) {
            copied = static_cast<size_t>(done);
            return 0;
        }
        if (errno != EINTR)
            return errno;
    }
}

bool File::CannotCopyInSystem(int error) {
    // EOPNOTSUPP and ENOTSUP are the same number on Linux, so one test covers both.
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF ||
           error == ETXTBSY;
}

// flock ties the lock to the open file description, so two separate opens exclude each other even
// within one process. Asking for the other kind on a file already locked converts the lock, and a
// conversion that fails can lose the lock held before.
int File::TryLock(LockKind kind) const {
    const int operation = (kind == LockKind::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    for (;;) {
        if (::flock(handle_, operation) == 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

bool File::IsTerminal() const {
    return ::isatty(handle_) == 1;
}

int MappedView::Map(const File& file, size_t length) {
    Unmap();
    // mmap refuses a length of 0, so an empty file gives an empty view with null Data.
    if (length == 0)
        return 0;
    // length must not go beyond the file: touching a page wholly past its end raises SIGBUS. The
    // same happens if the file is cut shorter while mapped.
    void* at = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, file.Handle(), 0);
    if (at == MAP_FAILED)
        return errno;
    ::madvise(at, length, MADV_SEQUENTIAL);
    data_ = static_cast<const char*>(at);
    size_ = length;
    return 0;
}

// Clearing both fields lets the destructor or another Map call this again without unmapping twice.
void MappedView::Unmap() {
    if (data_ != nullptr)
        ::munmap(const_cast<char*>(data_), size_);
    data_ = nullptr;
    size_ = 0;
}

// Only one of the two closes may run, since a second could hit a descriptor number already in use
// again. Afterwards the object is empty and can be opened anew.
void Folder::Reset() noexcept {
    if (stream_ != nullptr)
        ::closedir(static_cast<DIR*>(stream_));  // closes handle_ too
    else if (handle_ != kNoHandle)
        ::close(handle_);
    stream_ = nullptr;
    handle_ = kNoHandle;
}

int Folder::Open(const std::string& path, FolderUse use) {
    if (use == FolderUse::LookUp) {
        // O_PATH needs no read permission on the folder itself. Such a handle serves lookups by
        // name but cannot list, so Next answers EBADF.
        const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return errno;
        Reset();
        handle_ = fd;
        return 0;
    }
    DIR* stream = ::opendir(path.c_str());
    if (stream == nullptr)
        return errno;
    // The old folder is let go only once the new one is open, so a failed Open leaves it usable.
    Reset();
    stream_ = stream;
    // The stream owns this descriptor; it is kept here for the lookups by name and must not be
    // closed on its own.
    handle_ = ::dirfd(stream);
    return 0;
}

bool Folder::Next(std::string& name, int& error) {
    if (stream_ == nullptr) {
        error = EBADF;
        return false;
    }
    for (;;) {
        // readdir returns null both at the end and on failure, and leaves errno alone at the end.
        // Clearing it first tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(static_cast<DIR*>(stream_));
        if (entry == nullptr) {
            error = errno;
            return false;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        name = entry->d_name;
        error = 0;
        return true;
    }
}

int Folder::StatusOf(const char* name, FileStatus& status, bool followLinks) const {
    struct stat info {};
    if (::fstatat(handle_, name, &info, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    status = StatusFrom(info);
    return 0;
}

int Folder::CanRead(const char* name) const {
    // AT_EACCESS checks with the effective user and group, as opening the file would.
    return Result(::faccessat(handle_, name, R_OK, AT_EACCESS));
}

int Folder::Remove(const char* name) const {
    // Without AT_REMOVEDIR a folder is refused, and a symbolic link is removed itself, not its
    // target.
    return Result(::unlinkat(handle_, name, 0));
}

bool UtcTime(int64_t seconds, std::tm& parts) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    // gmtime_r fills the caller's structure, so threads do not share a static result. It gives
    // null when the year does not fit.
    return ::gmtime_r(&time, &parts) != nullptr;
}

int64_t ProcessId() {
    return ::getpid();
}

bool ProcessRuns(int64_t pid) {
    // Signal 0 sends nothing and only checks for the process. EPERM means that it exists but
    // belongs to another user. pid must be positive, as 0 and negative values address groups of
    // processes.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

uint32_t EffectiveUser() {
    return ::geteuid();
}

uint32_t EffectiveGroup() {
    return ::getegid();
}

std::string UserName(uint32_t user) {
    std::string buffer(16384, '\0');
    struct passwd entry {};
    struct passwd* found = nullptr;
    // pw_name points into buffer, so the name is copied into the returned string before the buffer
    // goes away.
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->pw_name;
    return {};
}

NativeHandle HandleOf(StandardStream stream) {
    switch (stream) {
    case StandardStream::Input:
        return STDIN_FILENO;
    case StandardStream::Output:
        return STDOUT_FILENO;
    case StandardStream::Error:
        break;
    }
    return STDERR_FILENO;
}

bool IsTerminal(StandardStream stream) {
    return ::isatty(HandleOf(stream)) == 1;
}

int DuplicateHandle(NativeHandle handle, File& copy) {
    // The copy shares the file position and any flock lock with the original, so such a lock lasts
    // until both are closed.
    const int fd = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    copy = File::Adopt(fd);
    return 0;
}

int MakePipe(File& readEnd, File& writeEnd) {
    int fds[2];
    // pipe2 sets close-on-exec as it makes the pipe, leaving no moment in which a fork on another
    // thread could pass the ends on.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return errno;
    readEnd = File::Adopt(fds[0]);
    writeEnd = File::Adopt(fds[1]);
    return 0;
}

int PointStandardStream(StandardStream stream, const File& to) {
    // dup2 does not carry close-on-exec over, so a started program inherits the stream although
    // the file was opened with the flag.
    return ::dup2(to.Handle(), HandleOf(stream)) < 0 ? errno : 0;
}

void FailBrokenPipeWritesOnThisThread() {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    // The signal is blocked, not ignored: a SIGPIPE stays pending and would arrive if the thread
    // unblocked it. Threads started from this one inherit the mask.
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
}

}  // namespace vekplatform
