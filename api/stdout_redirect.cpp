#include "stdout_redirect.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "output_file.h"
#include "vekudfs/quote.h"

namespace vekapi {

using vekudfs::Quoted;

namespace {

using vekplatform::File;
using vekplatform::StandardStream;

void FlushStandardOutput() {
    std::cout.flush();
    std::fflush(stdout);
}

// Copies the pipe into the file until every writer has closed it. After a
// failed write it keeps reading, so that a printer is never blocked on a full
// pipe, and drops the rest. Returns the error of the failed write, or 0.
int CopyPipe(const File& from, const File& to) {
    char buffer[64 * 1024];
    int error = 0;
    for (;;) {
        std::size_t got = 0;
        if (int readError = from.Read(buffer, sizeof buffer, got))
            return error != 0 ? error : readError;
        if (got == 0)
            return error;
        if (error == 0)
            error = to.WriteAll(buffer, got);
    }
}

std::runtime_error CannotRedirect(int error) {
    return std::runtime_error(std::string("cannot redirect standard output: ") + std::strerror(error));
}

}  // namespace

StdoutRedirect::StdoutRedirect(const std::string& path) : path_(path.empty() ? "/dev/null" : path) {
    if (path_ == kStandardOutput) {
        if (int error = vekplatform::DuplicateHandle(vekplatform::HandleOf(StandardStream::Output), file_))
            throw CannotRedirect(error);
    } else if (int error = OpenOutputFile(path_, 0644, file_)) {
        throw std::runtime_error("cannot create the listing file " + Quoted(path_) + ": " + std::strerror(error));
    }
    File pipeRead;
    File pipeWrite;
    if (!path.empty())
        if (int error = vekplatform::MakePipe(pipeRead, pipeWrite))
            throw CannotRedirect(error);
    FlushStandardOutput();
    int error = vekplatform::DuplicateHandle(vekplatform::HandleOf(StandardStream::Output), saved_);
    if (error == 0)
        error = vekplatform::PointStandardStream(StandardStream::Output, path.empty() ? file_ : pipeWrite);
    if (error != 0) {
        saved_.Close();
        throw CannotRedirect(error);
    }
    if (!path.empty()) {
        // Standard output is now the pipe's only write end: the copier sees its
        // end when Restore points standard output back.
        pipeWrite.Close();
        try {
            copier_ = std::thread([this, from = std::move(pipeRead)] {
                // A reader that went away (`| head`) is a failed write to report, not a
                // signal that ends the build half done.
                vekplatform::FailBrokenPipeWritesOnThisThread();
                copyError_ = CopyPipe(from, file_);
            });
        } catch (const std::system_error& e) {
            // Without a reader the pipe would fill and block the next print.
            vekplatform::PointStandardStream(StandardStream::Output, saved_);
            saved_.Close();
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
    if (!saved_.IsOpen())
        return {};
    errno = 0;
    std::cout.flush();
    const bool flushed = std::fflush(stdout) == 0;
    int error = flushed ? 0 : errno;
    bool failed = !flushed || std::ferror(stdout) != 0 || !std::cout;
    vekplatform::PointStandardStream(StandardStream::Output, saved_);
    saved_.Close();
    if (copier_.joinable()) {
        copier_.join();
        if (copyError_ != 0) {
            error = copyError_;
            failed = true;
        }
    }
    // The last close reports a write-back that failed on a network file system.
    if (int closeError = file_.Close(); closeError != 0 && error == 0) {
        error = closeError;
        failed = true;
    }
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

}  // namespace vekapi
