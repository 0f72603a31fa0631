// The Win32 side of the platform layer. Paths arrive as UTF-8 and go to the
// wide calls as UTF-16; names read from folders come back as UTF-8. Errors
// become the errno numbers the callers compare with, so that a message reads
// as it does on POSIX.
#include "platform/platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winioctl.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace vekplatform {

namespace {

// Newer than what the MinGW-w64 headers declare by default.
constexpr DWORD kStoppedOnSymbolicLink = 681;  // ERROR_STOPPED_ON_SYMLINK

// Win32 error codes as errno numbers. What has no closer number is EIO.
int ErrnoOf(DWORD code) {
    switch (code) {
    case ERROR_SUCCESS:
        return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
    case ERROR_NO_MORE_FILES:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_DELETE_PENDING:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
        return ENAMETOOLONG;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
        return EPIPE;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
        return ENOTSUP;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
        return EINVAL;
    case ERROR_CANT_RESOLVE_FILENAME:
    case kStoppedOnSymbolicLink:
        return ELOOP;
    case ERROR_BUSY:
        return EBUSY;
    default:
        return EIO;
    }
}

int LastError() {
    return ErrnoOf(::GetLastError());
}

int Result(BOOL done) {
    return done ? 0 : LastError();
}

std::wstring Utf16(const std::string& text) {
    if (text.empty())
        return {};
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string Utf8(const wchar_t* text, size_t size) {
    if (size == 0)
        return {};
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), narrow.data(), length, nullptr, nullptr);
    return narrow;
}

std::string Utf8(const std::wstring& text) {
    return Utf8(text.data(), text.size());
}

// The most the plain (unprefixed) calls take.
constexpr size_t kPlainPathLength = MAX_PATH - 12;
// The most the calls take with the "\\?\" prefix.
constexpr size_t kLongestWidePath = 32767;

// A path for the wide calls. The POSIX null device is Windows' NUL. A path too
// long for the plain calls is made whole and given the "\\?\" prefix, under
// which "/" is no separator.
std::wstring PathArgument(const std::string& path) {
    if (path == "/dev/null")
        return L"NUL";
    std::wstring wide = Utf16(path);
    if (wide.size() < kPlainPathLength || wide.starts_with(L"\\\\?\\"))
        return wide;
    const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return wide;
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed)
        return wide;
    full.resize(length);
    std::replace(full.begin(), full.end(), L'/', L'\\');
    if (full.starts_with(L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// FILETIME counts 100 ns from 1601-01-01; 11644473600 s lie before 1970.
constexpr int64_t kFileTimeAt1970 = 116444736000000000;

int64_t Nanoseconds(const FILETIME& time) {
    const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    return (ticks - kFileTimeAt1970) * 100;
}

int64_t Seconds(const FILETIME& time) {
    const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    const int64_t since1970 = ticks - kFileTimeAt1970;
    constexpr int64_t kTicksPerSecond = 10000000;
    return since1970 / kTicksPerSecond - (since1970 % kTicksPerSecond < 0 ? 1 : 0);
}

HANDLE Win32(NativeHandle handle) {
    return static_cast<HANDLE>(handle);
}

NativeHandle Kept(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? kNoHandle : static_cast<NativeHandle>(handle);
}

bool IsLinkTag(DWORD tag) {
    return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
}

// Whether the open handle names a symbolic link or a junction itself (opened
// with FILE_FLAG_OPEN_REPARSE_POINT).
bool HandleIsLink(HANDLE handle, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return false;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
        return true;
    return IsLinkTag(tag.ReparseTag);
}

// The status of an open handle. Devices and pipes have a type only.
int StatusOfHandle(HANDLE handle, FileStatus& status, bool asLink) {
    status = FileStatus{};
    switch (::GetFileType(handle)) {
    case FILE_TYPE_DISK:
        break;
    case FILE_TYPE_CHAR:
        status.type = FileType::CharacterDevice;
        status.permissions = 0666;
        status.links = 1;
        return 0;
    case FILE_TYPE_PIPE:
        status.type = FileType::Pipe;
        status.permissions = 0666;
        status.links = 1;
        return 0;
    default:
        if (::GetLastError() != NO_ERROR)
            return LastError();
        status.links = 1;
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) {
        // A handle this process was given (standard output to a file, under
        // Wine) may refuse the whole record but give its parts; it then has
        // no identity.
        FILE_STANDARD_INFO standard{};
        FILE_BASIC_INFO basic{};
        if (!::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard))
            return LastError();
        info.dwFileAttributes = standard.Directory ? FILE_ATTRIBUTE_DIRECTORY : 0;
        if (::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
            info.dwFileAttributes = basic.FileAttributes;
            info.ftLastWriteTime.dwLowDateTime = static_cast<DWORD>(basic.LastWriteTime.QuadPart);
            info.ftLastWriteTime.dwHighDateTime = static_cast<DWORD>(basic.LastWriteTime.QuadPart >> 32);
        }
        info.nFileSizeLow = static_cast<DWORD>(standard.EndOfFile.QuadPart);
        info.nFileSizeHigh = static_cast<DWORD>(standard.EndOfFile.QuadPart >> 32);
        info.nNumberOfLinks = standard.NumberOfLinks;
        asLink = false;
    }
    if (asLink && HandleIsLink(handle, info.dwFileAttributes))
        status.type = FileType::SymbolicLink;
    else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        status.type = FileType::Directory;
    else
        status.type = FileType::Regular;
    status.id =
        FileId(info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
    status.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    FILE_STANDARD_INFO standard{};
    if (::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard))
        status.storedBytes = static_cast<uint64_t>(standard.AllocationSize.QuadPart);
    else
        status.storedBytes = status.size;
    status.modifiedNs = Nanoseconds(info.ftLastWriteTime);
    status.modifiedSeconds = Seconds(info.ftLastWriteTime);
    status.accessedSeconds = Seconds(info.ftLastAccessTime);
    // Only the read-only attribute maps onto permission bits: everyone's
    // reading, and everyone's writing unless it is set. Owners and groups are
    // not POSIX ids here: every file counts as the user's own.
    const bool readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    status.permissions = (readOnly ? 0444 : 0666) | (status.type == FileType::Directory ? 0111 : 0);
    status.links = info.nNumberOfLinks;
    return 0;
}

// Opens a path only to examine it: any file, folder or device.
HANDLE OpenToExamine(const std::string& path, bool followLinks) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (!followLinks)
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    return ::CreateFileW(PathArgument(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags,
                         nullptr);
}

int PathStatus(const std::string& path, FileStatus& status, bool followLinks) {
    HANDLE handle = OpenToExamine(path, followLinks);
    if (handle == INVALID_HANDLE_VALUE)
        return LastError();
    const int error = StatusOfHandle(handle, status, !followLinks);
    ::CloseHandle(handle);
    return error;
}

// Reads and writes take at most this much in one call (a DWORD's worth).
constexpr size_t kMostPerCall = size_t{1} << 30;

OVERLAPPED At(uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

// Whole-file locks are one byte far beyond any data: a Windows lock keeps
// other handles from reading and writing the bytes it covers, and the lock
// file is read while a build holds it.
constexpr uint64_t kLockByte = uint64_t{1} << 62;

}  // namespace

std::string ErrorText(int error) {
    // The C run-time knows the classic numbers only.
    switch (error) {
    case ELOOP:
        return "Too many levels of symbolic links";
    case EWOULDBLOCK:
        return "Resource temporarily unavailable";
    case ENOTSUP:
    case EOPNOTSUPP:
        return "Operation not supported";
    case ETXTBSY:
        return "Text file busy";
    default:
        return std::strerror(error);
    }
}

bool IsNoSpace(int error) {
    return error == ENOSPC;
}

// Both "/" and "\" separate; "C:\" and "C:/" are a drive's root.
std::string DirectoryOf(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
    if (slash == 0)
        return path.substr(0, 1);
    if (slash == 2 && path[1] == ':')
        return path.substr(0, 3);
    return path.substr(0, slash);
}

std::string LeafOf(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return path.size() >= 2 && path[1] == ':' ? path.substr(2) : path;
    return path.substr(slash + 1);
}

std::string JoinPath(const std::string& directory, const std::string& name) {
    if (directory.empty())
        return name;
    if (IsSeparator(directory.back()))
        return directory + name;
    return directory + "/" + name;
}

int CurrentDirectory(std::string& folder) {
    const DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
    if (needed == 0)
        return LastError();
    std::wstring buffer(needed, L'\0');
    const DWORD length = ::GetCurrentDirectoryW(needed, buffer.data());
    if (length == 0 || length >= needed)
        return length == 0 ? LastError() : ERANGE;
    buffer.resize(length);
    folder = Utf8(buffer);
    return 0;
}

int Status(const std::string& path, FileStatus& status) {
    return PathStatus(path, status, true);
}

int LinkStatus(const std::string& path, FileStatus& status) {
    return PathStatus(path, status, false);
}

// Windows grants a folder's writing through its access list, which only an
// attempt tells: a folder that is there counts as writable, and a file made in
// it later reports the refusal.
int CanWriteInto(const std::string& folder) {
    const DWORD attributes = ::GetFileAttributesW(PathArgument(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return LastError();
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ENOTDIR;
}

size_t LongestPath() {
    return kLongestWidePath;
}

namespace {

// A name beside path for a file on its way out.
std::string RemovedName(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    return JoinPath(DirectoryOf(path), "." + LeafOf(path) + ".removed-" + std::to_string(::GetCurrentProcessId()) +
                                           "-" + std::to_string(counter++));
}

}  // namespace

// The name goes at once, also while the file is open, as on POSIX: a file
// deleted while open keeps its name until its last handle closes (and no new
// file can take it meanwhile), so it is first renamed aside. A folder is
// never removed.
int RemoveFile(const std::string& path) {
    const std::wstring wide = PathArgument(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return LastError();
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return EISDIR;
    const std::wstring aside = PathArgument(RemovedName(path));
    if (!::MoveFileExW(wide.c_str(), aside.c_str(), 0))
        return Result(::DeleteFileW(wide.c_str()));
    if (::DeleteFileW(aside.c_str()))
        return 0;
    const int error = LastError();
    ::MoveFileExW(aside.c_str(), wide.c_str(), 0);
    return error;
}

int Rename(const std::string& from, const std::string& to) {
    return Result(::MoveFileExW(PathArgument(from).c_str(), PathArgument(to).c_str(), MOVEFILE_REPLACE_EXISTING));
}

int RenameNoReplace(const std::string& from, const std::string& to, bool& byLink) {
    byLink = false;
    return Result(::MoveFileExW(PathArgument(from).c_str(), PathArgument(to).c_str(), 0));
}

// A rename is in the file system's journal once made: there is no folder to flush.
void SyncDirectoryOf(const std::string&) {}

const char* SizelessFileSystemOf(const std::string&) {
    return nullptr;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (handle_ != kNoHandle)
            ::CloseHandle(Win32(handle_));
        handle_ = other.Release();
    }
    return *this;
}

File::~File() {
    if (handle_ != kNoHandle)
        ::CloseHandle(Win32(handle_));
}

int File::Open(const std::string& path, const OpenOptions& options) {
    DWORD access = 0;
    switch (options.access) {
    case OpenOptions::Access::Read:
        access = GENERIC_READ;
        break;
    case OpenOptions::Access::Write:
        access = GENERIC_WRITE;
        break;
    case OpenOptions::Access::ReadWrite:
        access = GENERIC_READ | GENERIC_WRITE;
        break;
    }
    if (options.append && options.access != OpenOptions::Access::Read) {
        // Appending is writing without FILE_WRITE_DATA: every write lands at the end.
        access &= ~GENERIC_WRITE;
        access |= FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | SYNCHRONIZE | READ_CONTROL;
    }
    DWORD disposition = OPEN_EXISTING;
    switch (options.create) {
    case OpenOptions::Create::Never:
        disposition = options.truncate ? TRUNCATE_EXISTING : OPEN_EXISTING;
        break;
    case OpenOptions::Create::IfMissing:
        disposition = options.truncate ? CREATE_ALWAYS : OPEN_ALWAYS;
        break;
    case OpenOptions::Create::New:
        disposition = CREATE_NEW;
        break;
    }
    DWORD flags = (options.permissions & kOwnerWrite) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
    if (options.noFollow)
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    const std::wstring wide = PathArgument(path);
    HANDLE handle = ::CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        // A folder cannot be opened as a file: POSIX says so with EISDIR.
        if (code == ERROR_ACCESS_DENIED) {
            const DWORD attributes = ::GetFileAttributesW(wide.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                return EISDIR;
        }
        return ErrnoOf(code);
    }
    if (options.noFollow) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileInformationByHandle(handle, &info) &&
            HandleIsLink(handle, info.dwFileAttributes)) {
            ::CloseHandle(handle);
            return ELOOP;
        }
    }
    *this = File(Kept(handle));
    return 0;
}

int File::Close() {
    if (handle_ == kNoHandle)
        return 0;
    return Result(::CloseHandle(Win32(Release())));
}

int File::ReadAt(void* buffer, size_t length, uint64_t offset, size_t& got) const {
    OVERLAPPED at = At(offset);
    DWORD read = 0;
    if (::ReadFile(Win32(handle_), buffer, static_cast<DWORD>(std::min(length, kMostPerCall)), &read, &at)) {
        got = read;
        return 0;
    }
    const DWORD code = ::GetLastError();
    if (code == ERROR_HANDLE_EOF) {
        got = 0;
        return 0;
    }
    return ErrnoOf(code);
}

int File::Read(void* buffer, size_t length, size_t& got) const {
    DWORD read = 0;
    if (::ReadFile(Win32(handle_), buffer, static_cast<DWORD>(std::min(length, kMostPerCall)), &read, nullptr)) {
        got = read;
        return 0;
    }
    const DWORD code = ::GetLastError();
    // A pipe whose writers all closed has come to its end.
    if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) {
        got = 0;
        return 0;
    }
    return ErrnoOf(code);
}

int File::WriteAllAt(const void* data, size_t length, uint64_t offset) const {
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        OVERLAPPED at = At(offset);
        DWORD written = 0;
        if (!::WriteFile(Win32(handle_), bytes, static_cast<DWORD>(std::min(length, kMostPerCall)), &written, &at))
            return LastError();
        if (written == 0)
            return EIO;
        bytes += written;
        length -= written;
        offset += written;
    }
    return 0;
}

int File::WriteAll(const void* data, size_t length) const {
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        DWORD written = 0;
        if (!::WriteFile(Win32(handle_), bytes, static_cast<DWORD>(std::min(length, kMostPerCall)), &written, nullptr))
            return LastError();
        if (written == 0)
            return EIO;
        bytes += written;
        length -= written;
    }
    return 0;
}

int File::GetStatus(FileStatus& status) const {
    return StatusOfHandle(Win32(handle_), status, false);
}

// A file made longer is first marked sparse where the file system keeps
// holes, so that what is never written takes no room and reads as zeros;
// elsewhere the new bytes are zeros all the same.
int File::Resize(uint64_t size) const {
    FILE_STANDARD_INFO standard{};
    if (::GetFileInformationByHandleEx(Win32(handle_), FileStandardInfo, &standard, sizeof standard) &&
        static_cast<uint64_t>(standard.EndOfFile.QuadPart) < size) {
        DWORD returned = 0;
        ::DeviceIoControl(Win32(handle_), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    }
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return Result(::SetFileInformationByHandle(Win32(handle_), FileEndOfFileInfo, &end, sizeof end));
}

// Only the owner's write bit has a meaning here: without it the file is read-only.
int File::SetPermissions(uint32_t permissions) const {
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(Win32(handle_), FileBasicInfo, &basic, sizeof basic))
        return LastError();
    const DWORD readOnly = (permissions & kOwnerWrite) == 0 ? FILE_ATTRIBUTE_READONLY : 0;
    if ((basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == readOnly)
        return 0;
    basic.FileAttributes = (basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY) | readOnly;
    if (basic.FileAttributes == 0)
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return Result(::SetFileInformationByHandle(Win32(handle_), FileBasicInfo, &basic, sizeof basic));
}

int File::Flush() const {
    return Result(::FlushFileBuffers(Win32(handle_)));
}

// Windows has no call that starts the write-back without waiting for it.
void File::StartWriteback(uint64_t, uint64_t) const {}

// Nor one that writes the data alone.
int File::FlushData() const {
    return Flush();
}

int File::FindData(uint64_t from, uint64_t& dataStart, uint64_t& dataEnd) const {
    FILE_STANDARD_INFO standard{};
    if (!::GetFileInformationByHandleEx(Win32(handle_), FileStandardInfo, &standard, sizeof standard)) {
        dataStart = from;
        dataEnd = UINT64_MAX;
        return 0;
    }
    const uint64_t size = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
    if (from >= size)
        return ENXIO;
    FILE_ALLOCATED_RANGE_BUFFER query{};
    query.FileOffset.QuadPart = static_cast<LONGLONG>(from);
    query.Length.QuadPart = static_cast<LONGLONG>(size - from);
    FILE_ALLOCATED_RANGE_BUFFER range{};
    DWORD returned = 0;
    const BOOL done = ::DeviceIoControl(Win32(handle_), FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query, &range,
                                        sizeof range, &returned, nullptr);
    if (!done && ::GetLastError() != ERROR_MORE_DATA) {
        // A file system without holes: all of it is data.
        dataStart = from;
        dataEnd = UINT64_MAX;
        return 0;
    }
    if (returned < sizeof range)
        return ENXIO;
    dataStart = std::max(from, static_cast<uint64_t>(range.FileOffset.QuadPart));
    dataEnd = static_cast<uint64_t>(range.FileOffset.QuadPart + range.Length.QuadPart);
    return 0;
}

// No copy within the system: the caller reads and writes.
int File::CopyTo(const File&, uint64_t, uint64_t, size_t, size_t& copied) const {
    copied = 0;
    return ENOTSUP;
}

bool File::CannotCopyInSystem(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP ||
           error == EBADF || error == ETXTBSY;
}

// A lock of another kind replaces the one this handle holds, as a whole-file
// lock does on POSIX: the old one is let go first.
int File::TryLock(LockKind kind) const {
    OVERLAPPED at = At(kLockByte);
    ::UnlockFileEx(Win32(handle_), 0, 1, 0, &at);
    at = At(kLockByte);
    DWORD flags = LOCKFILE_FAIL_IMMEDIATELY;
    if (kind == LockKind::Exclusive)
        flags |= LOCKFILE_EXCLUSIVE_LOCK;
    if (::LockFileEx(Win32(handle_), flags, 0, 1, 0, &at))
        return 0;
    const DWORD code = ::GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING)
        return EWOULDBLOCK;
    return ErrnoOf(code);
}

bool File::IsTerminal() const {
    DWORD mode = 0;
    return ::GetConsoleMode(Win32(handle_), &mode) != 0;
}

int MappedView::Map(const File& file, size_t length) {
    Unmap();
    if (length == 0)
        return 0;
    HANDLE mapping = ::CreateFileMappingW(Win32(file.Handle()), nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr)
        return LastError();
    void* at = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, length);
    const int error = at == nullptr ? LastError() : 0;
    // The view keeps the mapping.
    ::CloseHandle(mapping);
    if (error != 0)
        return error;
    data_ = static_cast<const char*>(at);
    size_ = length;
    return 0;
}

void MappedView::Unmap() {
    if (data_ != nullptr)
        ::UnmapViewOfFile(data_);
    data_ = nullptr;
    size_ = 0;
}

namespace {

// What a Folder keeps: its path, for naming its entries, and the search that
// lists it.
struct FolderListing {
    std::string path;
    HANDLE search = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW found{};
    bool pending = false;  // found holds an entry not yet given out
    bool ended = false;
};

FolderListing* ListingOf(void* stream) {
    return static_cast<FolderListing*>(stream);
}

}  // namespace

void Folder::Reset() noexcept {
    if (FolderListing* listing = ListingOf(stream_)) {
        if (listing->search != INVALID_HANDLE_VALUE)
            ::FindClose(listing->search);
        delete listing;
    }
    if (handle_ != kNoHandle)
        ::CloseHandle(Win32(handle_));
    stream_ = nullptr;
    handle_ = kNoHandle;
}

// The folder is held open (it cannot be removed meanwhile); its entries are
// named by joining their names to its path.
int Folder::Open(const std::string& path, FolderUse use) {
    const DWORD access = use == FolderUse::List ? FILE_LIST_DIRECTORY : FILE_TRAVERSE;
    HANDLE handle = ::CreateFileW(PathArgument(path).c_str(), access | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return LastError();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ::CloseHandle(handle);
        return ENOTDIR;
    }
    auto* listing = new FolderListing;
    listing->path = path;
    if (use == FolderUse::List) {
        const std::wstring pattern = PathArgument(JoinPath(path, "*"));
        listing->search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &listing->found, FindExSearchNameMatch,
                                             nullptr, FIND_FIRST_EX_LARGE_FETCH);
        if (listing->search == INVALID_HANDLE_VALUE) {
            const DWORD code = ::GetLastError();
            if (code != ERROR_FILE_NOT_FOUND && code != ERROR_NO_MORE_FILES) {
                delete listing;
                ::CloseHandle(handle);
                return ErrnoOf(code);
            }
            listing->ended = true;  // not even "." (a drive's root)
        } else {
            listing->pending = true;
        }
    }
    Reset();
    handle_ = Kept(handle);
    stream_ = listing;
    return 0;
}

bool Folder::Next(std::string& name, int& error) {
    FolderListing* listing = ListingOf(stream_);
    if (listing == nullptr || (listing->search == INVALID_HANDLE_VALUE && !listing->ended)) {
        error = EBADF;
        return false;
    }
    for (;;) {
        if (!listing->pending) {
            if (listing->ended || !::FindNextFileW(listing->search, &listing->found)) {
                const DWORD code = listing->ended ? ERROR_NO_MORE_FILES : ::GetLastError();
                listing->ended = true;
                error = code == ERROR_NO_MORE_FILES ? 0 : ErrnoOf(code);
                return false;
            }
        }
        listing->pending = false;
        const wchar_t* found = listing->found.cFileName;
        if (std::wcscmp(found, L".") == 0 || std::wcscmp(found, L"..") == 0)
            continue;
        name = Utf8(found, std::wcslen(found));
        error = 0;
        return true;
    }
}

int Folder::StatusOf(const char* name, FileStatus& status, bool followLinks) const {
    const FolderListing* listing = ListingOf(stream_);
    if (listing == nullptr)
        return EBADF;
    return PathStatus(JoinPath(listing->path, name), status, followLinks);
}

int Folder::CanRead(const char* name) const {
    const FolderListing* listing = ListingOf(stream_);
    if (listing == nullptr)
        return EBADF;
    HANDLE handle = ::CreateFileW(PathArgument(JoinPath(listing->path, name)).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return LastError();
    ::CloseHandle(handle);
    return 0;
}

int Folder::Remove(const char* name) const {
    const FolderListing* listing = ListingOf(stream_);
    if (listing == nullptr)
        return EBADF;
    return RemoveFile(JoinPath(listing->path, name));
}

bool UtcTime(int64_t seconds, std::tm& parts) {
    const __time64_t time = static_cast<__time64_t>(seconds);
    return ::_gmtime64_s(&parts, &time) == 0;
}

int64_t ProcessId() {
    return ::GetCurrentProcessId();
}

bool ProcessRuns(int64_t pid) {
    if (pid <= 0 || pid > UINT32_MAX)
        return false;
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr)
        return ::GetLastError() == ERROR_ACCESS_DENIED;  // another user's
    DWORD code = 0;
    const bool runs = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    ::CloseHandle(process);
    return runs;
}

// Windows users are no POSIX ids: the one running this is user and group 0,
// and so is every file's owner (see StatusOfHandle).
uint32_t EffectiveUser() {
    return 0;
}

uint32_t EffectiveGroup() {
    return 0;
}

std::string UserName(uint32_t user) {
    wchar_t name[257];
    DWORD length = sizeof name / sizeof name[0];
    if (user == EffectiveUser() && ::GetUserNameW(name, &length) && length > 0)
        return Utf8(name, length - 1);
    return {};
}

namespace {

int DescriptorOf(StandardStream stream) {
    switch (stream) {
    case StandardStream::Input:
        return 0;
    case StandardStream::Output:
        return 1;
    case StandardStream::Error:
        break;
    }
    return 2;
}

}  // namespace

// The handle behind the C run-time's descriptor, which is what its output
// (and std::cout's) goes to.
NativeHandle HandleOf(StandardStream stream) {
    const intptr_t handle = ::_get_osfhandle(DescriptorOf(stream));
    return handle == -1 || handle == -2 ? kNoHandle : reinterpret_cast<NativeHandle>(handle);
}

bool IsTerminal(StandardStream stream) {
    DWORD mode = 0;
    const NativeHandle handle = HandleOf(stream);
    return handle != kNoHandle && ::GetConsoleMode(Win32(handle), &mode) != 0;
}

int DuplicateHandle(NativeHandle handle, File& copy) {
    HANDLE duplicate = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), Win32(handle), ::GetCurrentProcess(), &duplicate, 0, FALSE,
                           DUPLICATE_SAME_ACCESS))
        return LastError();
    copy = File::Adopt(duplicate);
    return 0;
}

int MakePipe(File& readEnd, File& writeEnd) {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!::CreatePipe(&read, &write, nullptr, 0))
        return LastError();
    readEnd = File::Adopt(read);
    writeEnd = File::Adopt(write);
    return 0;
}

// The descriptor is pointed at a copy of to's handle, in binary mode: lines
// end in "\n" as on POSIX. The C run-time closes the handle it had.
int PointStandardStream(StandardStream stream, const File& to) {
    File copy;
    if (int error = DuplicateHandle(to.Handle(), copy))
        return error;
    const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(copy.Handle()), _O_BINARY);
    if (descriptor < 0)
        return EMFILE;
    copy.Release();  // the descriptor's now
    const int target = DescriptorOf(stream);
    const int error = ::_dup2(descriptor, target) == 0 ? 0 : errno;
    ::_close(descriptor);
    if (error == 0) {
        const DWORD which = target == 0 ? STD_INPUT_HANDLE : target == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
        ::SetStdHandle(which, Win32(HandleOf(stream)));
    }
    return error;
}

// Windows has no broken-pipe signal: such a write fails (EPIPE) already.
void FailBrokenPipeWritesOnThisThread() {}

}  // namespace vekplatform
