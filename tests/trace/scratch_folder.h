#pragma once

// A fresh folder under the system's temporary folder, removed with its
// contents afterwards, for tests that need host files.

#include <gtest/gtest.h>
#include "host_compat.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vekudfs-trace-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        const char* made = mkdtemp(buffer.data());
        EXPECT_NE(made, nullptr);
        root_ = made != nullptr ? made : "";
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(FsPath(root_), ignored);
    }

    const std::string& Root() const { return root_; }
    std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

    std::string Folder(const std::string& relative) const {
        std::filesystem::create_directories(FsPath(Path(relative)));
        return Path(relative);
    }
    // A file of size bytes with the given mode; big sizes take no room.
    std::string File(const std::string& relative, uint64_t size, mode_t mode = 0644) const {
        std::filesystem::create_directories(FsPath(Path(relative)).parent_path());
        { std::ofstream out(FsPath(Path(relative)), std::ios::binary | std::ios::trunc); }
        EXPECT_EQ(truncate(Path(relative).c_str(), static_cast<int64_t>(size)), 0);
        EXPECT_EQ(SetHostFileMode(Path(relative).c_str(), mode), 0);
        return Path(relative);
    }
    void SetTimes(const std::string& relative, time_t accessTime, time_t modificationTime) const {
        EXPECT_EQ(SetHostFileTimes(Path(relative).c_str(), accessTime, modificationTime), 0);
    }

private:
    std::string root_;
};

// Host times become local calendar times: the tests that show them run in UTC.
class UtcZone {
public:
    UtcZone() {
        const char* zone = getenv("TZ");
        saved_ = zone != nullptr ? zone : "";
        hadZone_ = zone != nullptr;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~UtcZone() {
        if (hadZone_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string saved_;
    bool hadZone_;
};
