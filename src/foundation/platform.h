#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

// The host services the library uses, one implementation per system:
// platform_posix.cpp (Linux) and platform_windows.cpp (Windows). Every path is
// the library's own text: UTF-8, with forward slashes, and on Windows
// possibly a drive ("C:/discs/movie"); a name that is not UTF-8 is handed to
// the host as its bytes.

// What the host reports about a file or folder.
struct HostFileStatus {
    uint64_t size;
    // POSIX type and permission bits (S_IFDIR, 0755 ...); on Windows those the
    // C run-time reports: read for all, write unless read-only, execute for
    // folders and programs.
    uint32_t mode;
    // Seconds since 1970-01-01 00:00 UTC.
    int64_t accessTime;
    int64_t modificationTime;
};

// False when the host cannot examine path.
bool QueryHostFile(const char* path, HostFileStatus& status);

// std::fopen with a UTF-8 name. Mode "w" opens a text stream, whose "\n" the
// host writes as its line end (CR LF on Windows).
std::FILE* OpenHostFile(const char* path, const char* mode);
// Creates the file, or empties the one there, and opens it for binary
// writing, as mode "wb" does; null on failure. A symbolic link there is not
// followed, where the host can tell: the call fails.
std::FILE* OpenHostFileEmptied(const char* path);
// Opens a text stream for writing, as mode "w" does, except through a
// symbolic link where the host can tell: the file a link leads to is neither
// created nor emptied, and only a link to something other than a regular file
// (a terminal, a pipe) is written through. Null on failure.
std::FILE* OpenHostTextFileForWriting(const char* path);
// False for a stream that cannot be positioned (a pipe).
bool IsHostStreamSeekable(std::FILE* stream);
// True when what the stream receives is thrown away by the host (the null
// device), so that there is no point in formatting it; false when the host
// cannot tell.
bool IsHostStreamDiscarded(std::FILE* stream);
// Positions a binary stream at a 64-bit byte position; false on failure.
bool SeekHostStream(std::FILE* stream, uint64_t position);
// The stream's 64-bit position; false on failure.
bool TellHostStream(std::FILE* stream, uint64_t& position);
// True when the stream writes a file on a disk (not a pipe, a terminal or a
// device), so that WriteHostStreamAt may place bytes in it.
bool IsHostStreamDiskFile(std::FILE* stream);
// Writes count bytes at a 64-bit byte position of a disk file's stream,
// straight to the host, past the stream's buffer; false unless all of them
// were written. Safe on another thread than the one that seeks the stream,
// whose position it does not use.
bool WriteHostStreamAt(std::FILE* stream, const void* data, std::size_t count, uint64_t position);

// The local calendar time of time and its offset from UTC in seconds east,
// daylight saving time included; false when time is beyond the host's calendar.
bool HostLocalTime(std::time_t time, std::tm& local, long& offsetSeconds);
// The calendar time of time in UTC; false when time is beyond the host's calendar.
bool HostUtcTime(std::time_t time, std::tm& utc);
// The host zone's standard offset from UTC, in seconds east.
long HostStandardUtcOffset();
