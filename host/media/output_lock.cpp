#include "media/output_lock.h"

#include "media/media_error.h"
#include "media/posix_file.h"
#include "vekudfs/quote.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace vekmedia {

namespace {

using posix::ErrnoText;
using vekudfs::Quoted;

// The lock file names the last build on its first line and the mounts after it;
// more than this is not read for a message.
constexpr size_t kMostRead = 1 << 20;

int Flock(int fd, int operation) {
    int result;
    do
        result = ::flock(fd, operation);
    while (result != 0 && errno == EINTR);
    return result;
}

std::string ReadLockFile(int fd) {
    std::string text;
    char chunk[4096];
    while (text.size() < kMostRead) {
        ssize_t got = ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(text.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(chunk, static_cast<size_t>(got));
    }
    return text;
}

// A process id as the lock file holds it (pid_max is at most 2^22).
bool IsNumber(std::string_view text) {
    return !text.empty() && text.size() <= 7 && text[0] != '0' &&
           text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool Alive(std::string_view pid) {
    return ::kill(static_cast<pid_t>(std::stol(std::string(pid))), 0) == 0 || errno == EPERM;
}

// " (process N)" for the build named on the first line, or nothing.
std::string BuildHolder(const std::string& text) {
    std::string_view pid = std::string_view(text).substr(0, text.find('\n'));
    while (!pid.empty() && pid.back() == ' ')
        pid.remove_suffix(1);
    return IsNumber(pid) ? " (process " + std::string(pid) + ")" : "";
}

// "is mounted on '/mnt' by vekudfs mount (process N)" for the last mount line
// of a process that still runs, or nothing. A line is "mount PID 'POINT'".
std::string MountHolder(const std::string& text) {
    std::string found;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            break;  // a line still being written
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (!line.starts_with("mount "))
            continue;
        line.remove_prefix(6);
        size_t blank = line.find(' ');
        if (blank == std::string_view::npos)
            continue;
        std::string_view pid = line.substr(0, blank);
        if (!IsNumber(pid) || !Alive(pid))
            continue;
        std::string point(line.substr(blank + 1));
        found = "is mounted on " + point + " by vekudfs mount (process " + std::string(pid) +
                "); unmount it first (vekudfs unmount " + point + ")";
    }
    return found;
}

// The build's process id, for the text a second build shows; a failure here leaves the lock held.
void NameTheBuild(int fd) {
    std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0)
        posix::WriteAllAt(fd, pid.data(), pid.size(), 0);
}

}  // namespace

OutputLock::OutputLock(const std::string& outputDir, Mode mode)
    : path_(posix::JoinPath(outputDir, kLockFileName)) {
    const bool shared = mode == Mode::Shared;
    // A reader appends its line, so that readers at once do not overwrite each other's.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (shared ? O_APPEND : 0), 0666);
    if (fd_ < 0 && shared && (errno == EACCES || errno == EROFS))
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0) {
        int error = errno;
        throw MediaError(MediaError::Kind::Io, "cannot create the lock file " + Quoted(path_) + ": " +
                                                   ErrnoText(error) +
                                                   (error == ENOENT ? " (does the output folder exist?)" : ""));
    }
    if (Flock(fd_, shared ? LOCK_SH | LOCK_NB : LOCK_EX | LOCK_NB) == 0) {
        if (!shared)
            NameTheBuild(fd_);
        return;
    }
    int error = errno;
    // Refused a build: a shared lock shows whether readers hold the folder
    // rather than a build. When it is granted, the holder may also have just
    // let go; the exclusive lock is then tried once more.
    bool readers = false;
    if (error == EWOULDBLOCK && !shared && Flock(fd_, LOCK_SH | LOCK_NB) == 0) {
        if (Flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            NameTheBuild(fd_);
            return;
        }
        readers = true;
    }
    std::string text = error == EWOULDBLOCK ? ReadLockFile(fd_) : "";
    ::close(fd_);
    if (error != EWOULDBLOCK)
        throw MediaError(MediaError::Kind::Io, "cannot lock " + Quoted(path_) + ": " + ErrnoText(error));
    if (!readers)
        throw MediaError(MediaError::Kind::Busy,
                         "another build" + BuildHolder(text) + " is writing into the output folder " +
                             Quoted(outputDir) + "; wait for it to finish or choose another output folder");
    std::string mount = MountHolder(text);
    throw MediaError(MediaError::Kind::Busy,
                     "the output folder " + Quoted(outputDir) + " is in use: its disc " +
                         (mount.empty() ? "is being read (by vekudfs export or mount); wait for it to finish"
                                        : mount));
}

OutputLock::~OutputLock() {
    // Closing the last descriptor releases the lock.
    ::close(fd_);
}

void OutputLock::AnnounceMount(const std::string& mountPoint) noexcept {
    try {
        // One write of a line opened for appending: mounts at once add whole lines.
        std::string line = "mount " + std::to_string(::getpid()) + " " + Quoted(mountPoint) + "\n";
        while (::write(fd_, line.data(), line.size()) < 0 && errno == EINTR) {
        }
    } catch (...) {
        // Out of memory: the refusal of a build then names no mount, and is a refusal all the same.
    }
}

}  // namespace vekmedia
