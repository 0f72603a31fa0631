#pragma once

// A folder made for one test under the system's temporary folder, and removed
// with everything in it afterwards, also where the test closed a folder to
// its owner. Paths are given relative to it, with forward slashes.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

class TempTree {
public:
    // A fresh folder named tag-XXXXXX; throws std::runtime_error when none
    // can be made.
    explicit TempTree(const std::string& tag = "vekudfs-test");
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;
    ~TempTree();

    const std::string& Root() const { return root_; }
    // The path of relative below the root; the root itself for "".
    std::string Path(const std::string& relative = {}) const;
    std::string operator/(const std::string& relative) const { return Path(relative); }

    // Each makes the folders it needs on the way and returns the path.
    std::string Folder(const std::string& relative) const;
    // A file of size bytes in a pattern that depends on the name and the
    // position, so that a reader serving the wrong bytes shows.
    std::string File(const std::string& relative, std::size_t size) const;
    // A file of size bytes that takes no room: its data read as zeros; the
    // second with the given mode.
    std::string SparseFile(const std::string& relative, uint64_t size) const;
    std::string SparseFile(const std::string& relative, uint64_t size, mode_t mode) const;
    void SetTimes(const std::string& relative, time_t accessTime, time_t modificationTime) const;

private:
    std::string root_;
};
