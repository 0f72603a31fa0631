#pragma once

// An exclusive lock on an output folder, held by one build at a time, so that
// two builds cannot interleave their writes into one "udfs.bin".
//
//   vekmedia::OutputLock lock(outDir);   // throws MediaError (Busy) when taken
//   ... Build, save the registration ...
//                                        // released when lock goes away
//
// The lock is flock(LOCK_EX | LOCK_NB) on ".vekudfs.lock" in the folder,
// which holds the process id of the holder for the refusal's text. The file
// stays when the lock is released (removing it would let a third build lock a
// new file while a second still holds the old one); the kernel drops the lock
// when the holder exits, however it exits.

#include <string>

namespace vekmedia {

inline constexpr const char* kLockFileName = ".vekudfs.lock";

class OutputLock {
public:
    // Throws MediaError: Busy when another process (or another OutputLock of
    // this one) holds the folder, Io when the lock file cannot be made (a
    // missing or read-only folder).
    explicit OutputLock(const std::string& outputDir);
    ~OutputLock();
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;

    const std::string& Path() const { return path_; }

private:
    std::string path_;
    int fd_;
};

}  // namespace vekmedia
