#include "stdout_redirect.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <pthread.h>
#include <signal.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

#include "output_file.h"
#include "vekudfs/quote.h"

using vekudfs::Quoted;

namespace {

void FlushStandardOutput() {
    std::cout.flush();
    std::fflush(stdout);
}

// Copies the pipe into the file until every writer has closed it. After a
// failed write it keeps reading, so that a printer is never blocked on a full
// pipe, and drops the rest. Returns the errno of the failed write, or 0.
int CopyPipe(int from, int to) {
    char buffer[64 * 1024];
    int error = 0;
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return error != 0 ? error : got < 0 ? errno : 0;
        for (ssize_t done = 0; error == 0 && done < got;) {
            const ssize_t written = ::write(to, buffer + done, static_cast<size_t>(got - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                error = written < 0 ? errno : EIO;
            else
                done += written;
        }
    }
}

std::runtime_error CannotRedirect(int error) {
    return std::runtime_error(std::string("cannot redirect standard output: ") + std::strerror(error));
}

}  // namespace

StdoutRedirect::StdoutRedirect(const std::string& path) : path_(path.empty() ? "/dev/null" : path) {
    if (path_ == kStandardOutput) {
        fileFd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        if (fileFd_ < 0)
            throw CannotRedirect(errno);
    } else {
        fileFd_ = OpenOutputFile(path_, 0644);
        if (fileFd_ < 0)
            throw std::runtime_error("cannot create the listing file " + Quoted(path_) + ": " + std::strerror(errno));
    }
    int pipeFds[2] = {-1, -1};
    if (!path.empty() && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(fileFd_);
        throw CannotRedirect(error);
    }
    const int target = path.empty() ? fileFd_ : pipeFds[1];
    FlushStandardOutput();
    savedFd_ = ::dup(STDOUT_FILENO);
    if (savedFd_ < 0 || ::dup2(target, STDOUT_FILENO) < 0) {
        const int error = errno;
        for (int fd : {savedFd_, fileFd_, pipeFds[0], pipeFds[1]})
            if (fd >= 0)
                ::close(fd);
        savedFd_ = -1;
        throw CannotRedirect(error);
    }
    if (!path.empty()) {
        // Descriptor 1 is now the pipe's only write end: the copier sees its
        // end when Restore points descriptor 1 back.
        ::close(pipeFds[1]);
        try {
            copier_ = std::thread([this, from = pipeFds[0]] {
                // A reader that went away (`| head`) is a failed write to report, not a
                // signal that ends the build half done.
                sigset_t pipeSignal;
                sigemptyset(&pipeSignal);
                sigaddset(&pipeSignal, SIGPIPE);
                pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
                copyError_ = CopyPipe(from, fileFd_);
                ::close(from);
            });
        } catch (const std::system_error& e) {
            // Without a reader the pipe would fill and block the next print.
            ::dup2(savedFd_, STDOUT_FILENO);
            for (int fd : {savedFd_, fileFd_, pipeFds[0]})
                ::close(fd);
            savedFd_ = -1;
            throw CannotRedirect(e.code().value());
        }
    }
    // An error flag left from before belongs to the old standard output.
    std::clearerr(stdout);
    std::cout.clear();
}

StdoutRedirect::~StdoutRedirect() {
    Restore();
}

std::string StdoutRedirect::Restore() {
    if (savedFd_ < 0)
        return {};
    errno = 0;
    std::cout.flush();
    const bool flushed = std::fflush(stdout) == 0;
    int error = flushed ? 0 : errno;
    bool failed = !flushed || std::ferror(stdout) != 0 || !std::cout;
    ::dup2(savedFd_, STDOUT_FILENO);
    ::close(savedFd_);
    savedFd_ = -1;
    if (copier_.joinable()) {
        copier_.join();
        if (copyError_ != 0) {
            error = copyError_;
            failed = true;
        }
    }
    // The last close reports a write-back that failed on a network file system.
    if (::close(fileFd_) != 0 && error == 0) {
        error = errno;
        failed = true;
    }
    fileFd_ = -1;
    // A std::cout gone bad would swallow the summary printed after the build.
    std::clearerr(stdout);
    std::cout.clear();
    if (!failed)
        return {};
    return (path_ == kStandardOutput ? std::string("the listing on standard output")
                                     : "the listing file " + Quoted(path_)) +
           " is incomplete: " +
           (error != 0 ? std::strerror(error) : "a write to it failed");
}
