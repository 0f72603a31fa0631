/*
 * Opens output files, and never creates or empties one through a symbolic link as the path's last
 * part. Links to a device or pipe stay usable. RefuseLinkToAFile checks ahead and throws a
 * message; OpenOutputFile applies the rule at the open itself and reports by -1 and errno.
 */
#include "output_file.h"

#include "vekudfs/quote.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

using vekudfs::Quoted;

void RefuseLinkToAFile(const std::string& path, const std::string& what) {
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode))
        return;
    struct stat target {};
    const bool reached = ::stat(path.c_str(), &target) == 0;
    if (reached && !S_ISREG(target.st_mode))
        return;
    std::error_code error;
    const std::string leadsTo = std::filesystem::read_symlink(path, error).string();
    throw std::runtime_error("the " + what + " " + Quoted(path) + " is a symbolic link to " +
                             (reached ? "the file " + Quoted(leadsTo) : Quoted(leadsTo) + ", which does not exist") +
                             ", and vekudfs never creates or replaces a file through a link: name the file "
                             "itself, or remove the link");
}

int OpenOutputFile(const std::string& path, mode_t mode) {
    // O_NOFOLLOW turns a link as the last part into ELOOP; every other outcome is final here.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != ELOOP)
        return fd;
    // Neither created nor emptied: what the link leads to is only opened,
    // and kept when it is not a regular file.
    fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // A dangling link is reported as a refused link, not as a missing file.
        if (errno == ENOENT)
            errno = ELOOP;
        return -1;
    }
    struct stat target {};
    if (::fstat(fd, &target) != 0 || S_ISREG(target.st_mode)) {
        ::close(fd);
        // Set after close, which may change errno.
        errno = ELOOP;
        return -1;
    }
    return fd;
}
