#pragma once

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>

// What the code under test writes to standard output or standard error while
// the object lives, caught at the file descriptor, so that the C library's
// streams and the C++ ones are caught alike:
//
//     CapturedOutput err(STDERR_FILENO);
//     PrintWarning("one line");
//     EXPECT_EQ(err.Finish(), "vekudfs: warning: one line\n");
class CapturedOutput {
public:
    explicit CapturedOutput(int fd) : fd_(fd) {
        Flush();
        file_ = std::tmpfile();
        saved_ = file_ != nullptr ? dup(fd_) : -1;
        if (saved_ < 0 || dup2(fileno(file_), fd_) < 0)
            throw std::runtime_error("cannot capture file descriptor " + std::to_string(fd_));
    }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;
    ~CapturedOutput() {
        Restore();
        if (file_ != nullptr)
            std::fclose(file_);
    }

    // Puts the stream back and returns everything written to it meanwhile.
    std::string Finish() {
        Restore();
        std::string text;
        std::rewind(file_);
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file_)) > 0;)
            text.append(buffer, got);
        return text;
    }

private:
    static void Flush() {
        std::cout.flush();
        std::cerr.flush();
        std::fflush(stdout);
        std::fflush(stderr);
    }

    void Restore() {
        if (saved_ < 0)
            return;
        Flush();
        dup2(saved_, fd_);
        close(saved_);
        saved_ = -1;
    }

    int fd_;
    int saved_ = -1;
    std::FILE* file_ = nullptr;
};
