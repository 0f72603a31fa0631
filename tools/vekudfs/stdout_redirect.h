#pragma once

#include <string>

// Sends the process's standard output (file descriptor 1) to a file for as
// long as the object lives. The library prints its listing of data blocks with
// the C stream functions, so the redirection happens at the descriptor level:
// both the C and the C++ streams are flushed before and after the switch.
class StdoutRedirect {
public:
    // An empty path discards the output (/dev/null). Throws std::runtime_error
    // naming the path when the file cannot be opened.
    explicit StdoutRedirect(const std::string& path);
    ~StdoutRedirect();

    StdoutRedirect(const StdoutRedirect&) = delete;
    StdoutRedirect& operator=(const StdoutRedirect&) = delete;

    // Puts standard output back; later calls do nothing.
    void Restore();

private:
    int savedFd_ = -1;
};
