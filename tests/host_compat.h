#pragma once

// The few POSIX calls the tests use to set up host files, the zone and
// scratch folders. On Linux they are the system's own; on Windows (the cross
// build, run under Wine) they are made here from the C run-time, with 64-bit
// sizes and times. Tests include this instead of <unistd.h>, <sys/time.h>.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

// The host file of a path as the library names it: UTF-8, and on Windows a
// name that is not UTF-8 in the program's code page, as the library opens it
// (a std::string path alone would be read in the code page).
inline std::filesystem::path FsPath(const std::string& utf8) {
#if defined(_WIN32)
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, nullptr, 0) <= 0)
        return std::filesystem::path(utf8);
#endif
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

#if !defined(_WIN32)

#include <sys/time.h>
#include <unistd.h>

#include <cstdint>

// 0 when the file's access and modification times are set, in seconds.
inline int SetHostFileTimes(const char* path, int64_t accessTime, int64_t modificationTime) {
    const timeval times[2] = {{accessTime, 0}, {modificationTime, 0}};
    return utimes(path, times);
}

inline int SetHostFileMode(const char* path, mode_t mode) {
    return chmod(path, mode);
}

#else

#include <fcntl.h>
#include <io.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>


// A new folder named after pattern, its final XXXXXX replaced; forward slashes.
inline char* mkdtemp(char* pattern) {
    std::string text(pattern);
    if (text.size() < 6 || text.compare(text.size() - 6, 6, "XXXXXX") != 0)
        return nullptr;
    static std::mt19937 random{std::random_device{}()};
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (std::size_t i = text.size() - 6; i < text.size(); ++i)
            text[i] = kLetters[random() % (sizeof(kLetters) - 1)];
        std::error_code error;
        if (std::filesystem::create_directory(FsPath(text), error)) {
            for (char& c : text)
                if (c == '\\')
                    c = '/';
            text.copy(pattern, text.size());
            return pattern;
        }
    }
    return nullptr;
}

// Windows keeps one bit of a mode: write (0200) or read-only.
inline int SetHostFileMode(const char* path, int mode) {
    return _wchmod(FsPath(path).wstring().c_str(), mode & (_S_IREAD | _S_IWRITE));
}

// Sizes beyond 4 GiB: the C run-time's off_t has 32 bits.
inline int truncate(const char* path, int64_t size) {
    std::error_code error;
    std::filesystem::resize_file(FsPath(path), static_cast<uintmax_t>(size), error);
    return error ? -1 : 0;
}

// 0 when the file's (or folder's) access and modification times are set, in
// seconds since 1970; the C run-time's _utime opens no folder.
inline int SetHostFileTimes(const char* path, int64_t accessTime, int64_t modificationTime) {
    const HANDLE file = CreateFileW(FsPath(path).wstring().c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    // FILETIME counts 100 ns from 1601; 1970 is 11644473600 s later.
    auto fileTime = [](int64_t seconds) {
        const uint64_t ticks = static_cast<uint64_t>(seconds + 11644473600LL) * 10000000ULL;
        FILETIME time;
        time.dwLowDateTime = static_cast<DWORD>(ticks);
        time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
        return time;
    };
    const FILETIME access = fileTime(accessTime);
    const FILETIME modification = fileTime(modificationTime);
    const BOOL set = SetFileTime(file, nullptr, &access, &modification);
    CloseHandle(file);
    return set ? 0 : -1;
}

inline int setenv(const char* name, const char* value, int) {
    return _putenv_s(name, value);
}

inline int unsetenv(const char* name) {
    return _putenv_s(name, "");
}

#endif
