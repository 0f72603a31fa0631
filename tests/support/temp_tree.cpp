/*
 * Makes a scratch folder on the host disk, fills it on request and deletes it when the object
 * dies. Relative names are resolved through Path, and the makers create parent folders first, so a
 * test need not call Folder before them. Checks made through Require end in std::runtime_error,
 * whereas the destructor drops its error codes, since it must not throw.
 */
#include "support/temp_tree.h"

#include "host_compat.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

void Require(bool done, const std::string& what) {
    if (!done)
        throw std::runtime_error("the test's temporary tree: cannot " + what);
}

}  // namespace

TempTree::TempTree(const std::string& tag) {
    const std::string pattern = (fs::temp_directory_path() / (tag + "-XXXXXX")).string();
    // mkdtemp writes the final name over the X's in place, so it needs a writable copy with its
    // own terminator.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const char* made = mkdtemp(buffer.data());
    Require(made != nullptr, "make a folder " + pattern);
    root_ = made;
}

TempTree::~TempTree() {
    // A folder the test closed would keep its contents from being removed.
    std::error_code ignored;
    fs::permissions(FsPath(root_), fs::perms::owner_all, fs::perm_options::add, ignored);
    // The iterator yields a folder before descending into it, so the rights added here are in
    // force by the time the next increment opens that folder.
    for (auto entry = fs::recursive_directory_iterator(FsPath(root_), ignored); entry != fs::end(entry);
         entry.increment(ignored)) {
        // Links are passed over because fs::permissions follows them and would change a folder
        // outside the tree.
        if (entry->is_directory(ignored) && !entry->is_symlink(ignored))
            fs::permissions(entry->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(FsPath(root_), ignored);
}

std::string TempTree::Path(const std::string& relative) const {
    return relative.empty() ? root_ : root_ + "/" + relative;
}

std::string TempTree::Folder(const std::string& relative) const {
    fs::create_directories(FsPath(Path(relative)));
    return Path(relative);
}

std::string TempTree::File(const std::string& relative, std::size_t size) const {
    fs::create_directories(FsPath(Path(relative)).parent_path());
    std::ofstream out(FsPath(Path(relative)), std::ios::binary | std::ios::trunc);
    const std::size_t seed = std::hash<std::string>()(relative);
    // The factor 131 alone repeats every 256 bytes, which would make all 2048-byte blocks alike; i
    // / 2048 shifts each block by one, so byte 2048 is byte 0 plus 1, modulo 256.
    for (std::size_t i = 0; i < size; ++i)
        out.put(static_cast<char>((seed + i * 131 + i / 2048) & 0xFF));
    Require(static_cast<bool>(out), "write " + Path(relative));
    return Path(relative);
}

std::string TempTree::SparseFile(const std::string& relative, uint64_t size) const {
    fs::create_directories(FsPath(Path(relative)).parent_path());
    { std::ofstream out(FsPath(Path(relative)), std::ios::binary | std::ios::trunc); }
    Require(truncate(Path(relative).c_str(), static_cast<int64_t>(size)) == 0, "size " + Path(relative));
    return Path(relative);
}

std::string TempTree::SparseFile(const std::string& relative, uint64_t size, mode_t mode) const {
    SparseFile(relative, size);
    // The mode comes last, as one without write permission could make the truncate above fail.
    Require(SetHostFileMode(Path(relative).c_str(), mode) == 0, "set the mode of " + Path(relative));
    return Path(relative);
}

void TempTree::SetTimes(const std::string& relative, time_t accessTime, time_t modificationTime) const {
    Require(SetHostFileTimes(Path(relative).c_str(), accessTime, modificationTime) == 0,
            "set the times of " + Path(relative));
}
