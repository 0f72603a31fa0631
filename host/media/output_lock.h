#pragma once

// A lock on an output folder: a build holds it alone, so that two builds
// cannot interleave their writes into one "udfs.bin"; readers of the disc (a
// mount, an export) may hold it together, and keep a build out while they read.
//
//   vekmedia::OutputLock lock(outDir);   // throws MediaError (Busy) when taken
//   ... Build, save the registration ...
//                                        // released when lock goes away
//
// The lock is an exclusive lock of the whole file, or a shared one for a reader, on
// ".vekudfs.lock" in the folder. A build writes its process id into the file,
// and a mount adds a line naming its process and mount point, for the text of
// a refusal. The file stays when the lock is released (removing it would let a
// third build lock a new file while a second still holds the old one); the
// kernel drops the lock when the last process holding it exits, however it
// exits. A child forked while the lock is held (a server going into the
// background) holds it too.

#include "platform/platform.h"

#include <string>

namespace vekmedia {

inline constexpr const char* kLockFileName = ".vekudfs.lock";

class OutputLock {
public:
    enum class Mode {
        Exclusive,  // a build: no other holder at all
        Shared,     // a reader of the disc: other readers, but no build
    };

    // Throws MediaError: Busy when another process (or another OutputLock of
    // this one) holds the folder in a way that excludes mode, Io when the lock
    // file cannot be made (a missing or read-only folder; a reader can still
    // lock a lock file that is there but read-only to it).
    explicit OutputLock(const std::string& outputDir, Mode mode = Mode::Exclusive);
    ~OutputLock();
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;

    const std::string& Path() const { return path_; }

    // For a reader that stays, a mount: adds a line naming this process and
    // the mount point to the lock file, shown by a build it refuses. Call it
    // again from the process that goes on serving after a fork. Does nothing
    // where the lock file is read-only; never raises.
    void AnnounceMount(const std::string& mountPoint) noexcept;

private:
    std::string path_;
    vekplatform::File file_;
};

}  // namespace vekmedia
