#pragma once

#include <string>
#include <thread>

#include "platform/platform.h"

namespace vekapi {

// Sends the process's standard output (file descriptor 1) to a file for as
// long as the object lives. The library prints its listing of data blocks with
// the C stream functions, so the redirection happens at the descriptor level:
// both the C and the C++ streams are flushed before and after the switch.
//
// The C streams keep only an error flag when a write fails, not its cause, so
// descriptor 1 is a pipe while redirected and a thread of this object copies
// what arrives there into the file, keeping the first write error to report.
class StdoutRedirect {
public:
    // The path that stands for the standard output the process had: what is
    // printed still goes there, through the pipe, so that a failed write (a
    // full disk, a reader gone) is caught and reported as for a file.
    static constexpr const char* kStandardOutput = "-";

    // An empty path discards the output (/dev/null, directly). Throws
    // std::runtime_error naming the path when the file cannot be opened.
    explicit StdoutRedirect(const std::string& path);
    ~StdoutRedirect();

    StdoutRedirect(const StdoutRedirect&) = delete;
    StdoutRedirect& operator=(const StdoutRedirect&) = delete;

    // Puts standard output back; later calls do nothing. Returns what went
    // wrong when the file did not get everything written to standard output
    // meanwhile ("the listing file 'l.txt' is incomplete: No space left on
    // device", "the listing on standard output is incomplete: ..."), else an
    // empty text. The streams start afresh on the old
    // standard output either way.
    std::string Restore();

private:
    std::string path_;
    vekplatform::File saved_;  // the standard output there was, while redirected
    vekplatform::File file_;
    std::thread copier_;
    int copyError_ = 0;  // the copier's first failed write; read after it is joined
};

}  // namespace vekapi
