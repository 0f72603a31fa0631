#include "media/output_lock.h"

#include "media/media_error.h"
#include "media/posix_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace vekmedia {

using posix::ErrnoText;
using posix::Shown;

OutputLock::OutputLock(const std::string& outputDir) : path_(posix::JoinPath(outputDir, kLockFileName)) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd_ < 0) {
        int error = errno;
        throw MediaError(MediaError::Kind::Io, "cannot create the lock file " + Shown(path_) + ": " +
                                                   ErrnoText(error) +
                                                   (error == ENOENT ? " (does the output folder exist?)" : ""));
    }
    int result;
    do
        result = ::flock(fd_, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        int error = errno;
        std::string holder;
        char text[32] = {};
        ssize_t got = ::pread(fd_, text, sizeof text - 1, 0);
        if (got > 0) {
            std::string pid(text, static_cast<size_t>(got));
            while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' '))
                pid.pop_back();
            if (!pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos)
                holder = " (process " + pid + ")";
        }
        ::close(fd_);
        if (error == EWOULDBLOCK)
            throw MediaError(MediaError::Kind::Busy,
                             "another build" + holder + " is writing into the output folder " + Shown(outputDir) +
                                 "; wait for it to finish or choose another output folder");
        throw MediaError(MediaError::Kind::Io, "cannot lock " + Shown(path_) + ": " + ErrnoText(error));
    }
    // The holder's process id, for the text a second build shows; a failure here leaves the lock held.
    std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd_, 0) == 0)
        posix::WriteAllAt(fd_, pid.data(), pid.size(), 0);
}

OutputLock::~OutputLock() {
    // Closing the only descriptor releases the lock.
    ::close(fd_);
}

}  // namespace vekmedia
