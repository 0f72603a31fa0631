#pragma once

// A scratch folder for tests that need host files: made fresh per test under
// the system's temporary folder, removed with everything in it afterwards.

#include <gtest/gtest.h>
#include "host_compat.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class TempTree {
public:
    TempTree() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vekudfs-test-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        const char* made = mkdtemp(buffer.data());
        EXPECT_NE(made, nullptr);
        root_ = made != nullptr ? made : "";
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;
    ~TempTree() {
        std::error_code ignored;
        std::filesystem::remove_all(FsPath(root_), ignored);
    }

    const std::string& Root() const { return root_; }
    std::string Path(const std::string& relative) const { return relative.empty() ? root_ : root_ + "/" + relative; }

    std::string Folder(const std::string& relative) const {
        std::filesystem::create_directories(FsPath(Path(relative)));
        return Path(relative);
    }
    // A file whose bytes are a pattern that depends on the name and position,
    // so that a reader serving the wrong bytes shows.
    std::string File(const std::string& relative, std::size_t size) const {
        std::filesystem::create_directories(FsPath(Path(relative)).parent_path());
        std::ofstream out(FsPath(Path(relative)), std::ios::binary | std::ios::trunc);
        std::hash<std::string> hash;
        const std::size_t seed = hash(relative);
        for (std::size_t i = 0; i < size; ++i)
            out.put(static_cast<char>((seed + i * 131 + i / 2048) & 0xFF));
        return Path(relative);
    }
    // A file of size bytes that takes no room: its data read as zeros.
    std::string SparseFile(const std::string& relative, uint64_t size) const {
        std::filesystem::create_directories(FsPath(Path(relative)).parent_path());
        { std::ofstream out(FsPath(Path(relative)), std::ios::binary | std::ios::trunc); }
        EXPECT_EQ(truncate(Path(relative).c_str(), static_cast<int64_t>(size)), 0);
        return Path(relative);
    }
    void SetTimes(const std::string& relative, time_t accessTime, time_t modificationTime) const {
        EXPECT_EQ(SetHostFileTimes(Path(relative).c_str(), accessTime, modificationTime), 0);
    }

private:
    std::string root_;
};
