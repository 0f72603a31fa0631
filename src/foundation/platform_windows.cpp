#include "foundation/platform.h"

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// The library's names are UTF-8 whatever the program's code page: they reach
// the host through the wide-character calls. (A UTF-8 code page declared in a
// manifest would belong to the program that loads the DLL, not to the DLL.)

namespace {

// The UTF-16 form of a UTF-8 name; false when text is not UTF-8, and then the
// caller hands the bytes to the ANSI call instead, in the program's code page.
bool WideName(const char* text, std::wstring& wide) {
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (length <= 0)
        return false;
    wide.resize(static_cast<std::size_t>(length));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide.data(), length);
    wide.resize(static_cast<std::size_t>(length - 1));
    return true;
}

std::wstring WideMode(const char* mode) {
    std::wstring wide;
    for (const char* m = mode; *m != '\0'; ++m)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(*m));
    return wide;
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// The C run-time refuses to examine "C:/discs/movie/" for its final
// separator; the folder is the same without it. A root ("/", "C:/") keeps it.
std::string WithoutFinalSeparators(const char* path) {
    std::string text(path);
    std::size_t keep = 1;
    if (text.size() >= 2 && text[1] == ':')
        keep = 3;
    while (text.size() > keep && IsSeparator(text.back()))
        text.pop_back();
    return text;
}

template <typename Status>
void TakeStatus(const Status& host, HostFileStatus& status) {
    status.size = static_cast<uint64_t>(host.st_size);
    status.mode = static_cast<uint32_t>(host.st_mode);
    status.accessTime = static_cast<int64_t>(host.st_atime);
    status.modificationTime = static_cast<int64_t>(host.st_mtime);
}

}  // namespace

bool QueryHostFile(const char* path, HostFileStatus& status) {
    const std::string name = WithoutFinalSeparators(path);
    std::wstring wide;
    if (WideName(name.c_str(), wide)) {
        struct _stat64 host;
        if (_wstat64(wide.c_str(), &host) != 0)
            return false;
        TakeStatus(host, status);
        return true;
    }
    struct _stat64 host;
    if (_stat64(name.c_str(), &host) != 0)
        return false;
    TakeStatus(host, status);
    return true;
}

std::FILE* OpenHostFile(const char* path, const char* mode) {
    std::wstring wide;
    if (WideName(path, wide))
        return _wfopen(wide.c_str(), WideMode(mode).c_str());
    return std::fopen(path, mode);
}

std::FILE* OpenHostFileEmptied(const char* path) {
    return OpenHostFile(path, "wb");
}

// Windows has no symbolic-link flag for opening a file; the trace opens as a
// plain text stream.
std::FILE* OpenHostTextFileForWriting(const char* path) {
    return OpenHostFile(path, "w");
}

bool IsHostStreamSeekable(std::FILE* stream) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK;
}

// A character device may be the console as well as NUL: the stream is taken
// to be read.
bool IsHostStreamDiscarded(std::FILE*) {
    return false;
}

bool SeekHostStream(std::FILE* stream, uint64_t position) {
    if (position > static_cast<uint64_t>(INT64_MAX))
        return false;
    return _fseeki64(stream, static_cast<__int64>(position), SEEK_SET) == 0;
}

bool TellHostStream(std::FILE* stream, uint64_t& position) {
    const __int64 at = _ftelli64(stream);
    if (at < 0)
        return false;
    position = static_cast<uint64_t>(at);
    return true;
}

bool IsHostStreamDiskFile(std::FILE* stream) {
    return IsHostStreamSeekable(stream);
}

bool WriteHostStreamAt(std::FILE* stream, const void* data, std::size_t count, uint64_t position) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const char* bytes = static_cast<const char*>(data);
    while (count > 0) {
        if (position > static_cast<uint64_t>(INT64_MAX))
            return false;
        // A synchronous handle writes at the offset the OVERLAPPED gives.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
        DWORD wrote = 0;
        if (!WriteFile(handle, bytes, want, &wrote, &at) || wrote == 0)
            return false;
        bytes += wrote;
        count -= wrote;
        position += wrote;
    }
    return true;
}

bool HostLocalTime(std::time_t time, std::tm& local, long& offsetSeconds) {
    if (localtime_s(&local, &time) != 0)
        return false;
    // The local calendar time read as UTC lies the offset (daylight saving
    // time included) away from the time itself.
    std::tm calendar = local;
    const std::time_t asUtc = _mkgmtime(&calendar);
    if (asUtc == static_cast<std::time_t>(-1))
        return false;
    offsetSeconds = static_cast<long>(asUtc - time);
    return true;
}

bool HostUtcTime(std::time_t time, std::tm& utc) {
    return gmtime_s(&utc, &time) == 0;
}

long HostStandardUtcOffset() {
    // Seconds west of UTC, as _tzset found it.
    return -_timezone;
}
