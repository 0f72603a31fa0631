#include "stdout_redirect.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <stdexcept>
#include <unistd.h>

namespace {

void FlushStandardOutput() {
    std::cout.flush();
    std::fflush(stdout);
}

}  // namespace

StdoutRedirect::StdoutRedirect(const std::string& path) {
    const std::string target = path.empty() ? "/dev/null" : path;
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create the listing file '" + target + "': " + std::strerror(errno));
    FlushStandardOutput();
    savedFd_ = ::dup(STDOUT_FILENO);
    if (savedFd_ < 0 || ::dup2(fd, STDOUT_FILENO) < 0) {
        const int error = errno;
        if (savedFd_ >= 0)
            ::close(savedFd_);
        savedFd_ = -1;
        ::close(fd);
        throw std::runtime_error(std::string("cannot redirect standard output: ") + std::strerror(error));
    }
    ::close(fd);
}

StdoutRedirect::~StdoutRedirect() {
    Restore();
}

void StdoutRedirect::Restore() {
    if (savedFd_ < 0)
        return;
    FlushStandardOutput();
    ::dup2(savedFd_, STDOUT_FILENO);
    ::close(savedFd_);
    savedFd_ = -1;
}
