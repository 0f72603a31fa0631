#pragma once

// The host calls that differ between systems, in one place: open files with
// positional reads and writes, folders read relative to an open folder, file
// identity and status, locks, renames, sparse copies, flushing, processes and
// terminals. platform_posix.cpp holds the POSIX calls, platform_windows.cpp
// the Win32 ones behind the same declarations.
//
// A call that can fail returns an error number: 0 for success, otherwise the
// value errno gives on POSIX (ENOENT, EACCES, EWOULDBLOCK, ...), so that a
// caller compares it with <cerrno>'s names and shows it with ErrorText. Other
// systems translate their errors into the same numbers.
//
//   vekplatform::File file;
//   if (int error = file.Open(path, {}))
//       throw Failure("cannot open " + vekudfs::Quoted(path) + ": " + vekplatform::ErrorText(error));

#include <compare>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace vekplatform {

// The system's own handle of an open file: a descriptor on POSIX, a HANDLE on
// Windows (where no handle is kept as nullptr, never INVALID_HANDLE_VALUE).
#ifdef _WIN32
using NativeHandle = void*;
inline constexpr NativeHandle kNoHandle = nullptr;
#else
using NativeHandle = int;
inline constexpr NativeHandle kNoHandle = -1;
#endif

// Whether the system's paths are the image builder's: "\" separates folders
// as "/" does, and "C:" names a drive. On POSIX both are plain name bytes.
#ifdef _WIN32
inline constexpr bool kDrivePaths = true;
#else
inline constexpr bool kDrivePaths = false;
#endif

// The text of an error number ("No such file or directory").
std::string ErrorText(int error);

// Whether the error says the file system ran out of room (or of the user's quota).
bool IsNoSpace(int error);

// Paths and joins (with "/" as the separator).

// The folder part of a path ("." when it has none), and the last part.
std::string DirectoryOf(const std::string& path);
std::string LeafOf(const std::string& path);

// directory + "/" + name, without doubling a "/" that ends the directory.
std::string JoinPath(const std::string& directory, const std::string& name);

// The current folder, into folder.
int CurrentDirectory(std::string& folder);

// Permission bits as a file's status holds them (their POSIX values).
inline constexpr uint32_t kOwnerRead = 0400, kOwnerWrite = 0200;
inline constexpr uint32_t kGroupRead = 0040, kGroupWrite = 0020;
inline constexpr uint32_t kOthersRead = 0004, kOthersWrite = 0002;
inline constexpr uint32_t kSetGroupId = 02000;

// What a file is; opaque, comparable and hashable. Two opens or examinations
// of one file give equal identities (device and inode on POSIX).
class FileId {
public:
    FileId() = default;
    FileId(uint64_t volume, uint64_t index) : volume_(volume), index_(index) {}
    auto operator<=>(const FileId&) const = default;
    size_t Hash() const { return std::hash<uint64_t>()(volume_ * 0x9E3779B97F4A7C15ull ^ index_); }
    // Whether both are on one volume (file system).
    bool SameVolume(const FileId& other) const { return volume_ == other.volume_; }

private:
    uint64_t volume_ = 0;
    uint64_t index_ = 0;
};

struct FileIdHash {
    size_t operator()(const FileId& id) const { return id.Hash(); }
};

enum class FileType { Regular, Directory, SymbolicLink, Pipe, Socket, CharacterDevice, BlockDevice, Other };

struct FileStatus {
    FileType type = FileType::Other;
    FileId id;
    uint64_t size = 0;
    uint64_t storedBytes = 0;  // the room its blocks take on the file system
    int64_t modifiedNs = 0;    // nanoseconds since 1970-01-01 00:00 UTC
    // Whole seconds since 1970-01-01 00:00 UTC, rounded down, of the last
    // modification and the last access: what a disc records of the file.
    int64_t modifiedSeconds = 0;
    int64_t accessedSeconds = 0;
    uint32_t permissions = 0;  // the mode's permission bits (07777)
    uint32_t owner = 0;        // user and group ids
    uint32_t group = 0;
    uint64_t links = 0;  // names the file has; 0 once removed

    bool IsRegular() const { return type == FileType::Regular; }
    bool IsDirectory() const { return type == FileType::Directory; }
    bool IsSymbolicLink() const { return type == FileType::SymbolicLink; }
};

// The status of what path names, through symbolic links; and of the name
// itself (a link's own).
int Status(const std::string& path, FileStatus& status);
int LinkStatus(const std::string& path, FileStatus& status);

// Whether the user running this may write into and enter the folder.
int CanWriteInto(const std::string& folder);

// The longest path the system's calls take whole, in bytes with the ending 0.
size_t LongestPath();

// Removes the name (never a folder).
int RemoveFile(const std::string& path);

// Gives from the name to, replacing what to named in one step: a reader of to
// sees the old file or the new one, never neither.
int Rename(const std::string& from, const std::string& to);

// Gives from the name to only when to names nothing (EEXIST otherwise). Where
// the file system cannot rename so, a second name is made and from removed:
// byLink then tells, for the message, that the error is the link's.
int RenameNoReplace(const std::string& from, const std::string& to, bool& byLink);

// Makes a rename or a new name in path's folder durable. Best effort: a
// folder that cannot be synced (some file systems refuse) leaves it done.
void SyncDirectoryOf(const std::string& path);

// The name of the file system holding path when its files do not report
// their true size (proc, sysfs and the like, whose files read as more than
// their size); nullptr for any other, and when it cannot be told.
const char* SizelessFileSystemOf(const std::string& path);

struct OpenOptions {
    enum class Access { Read, Write, ReadWrite };
    enum class Create {
        Never,      // the file must exist
        IfMissing,  // made when missing, opened when there
        New,        // made; EEXIST when the name is taken
    };
    Access access = Access::Read;
    Create create = Create::Never;
    bool truncate = false;
    bool append = false;          // every write goes to the end, in one piece
    bool noFollow = false;        // ELOOP when the name is a symbolic link
    bool noWait = false;          // a pipe or device opens without waiting for its other end
    uint32_t permissions = 0666;  // of a new file, less the umask
};

enum class LockKind {
    Exclusive,  // no other holder
    Shared,     // other shared holders, no exclusive one
};

// One open file. Closed when it goes away, without a check: a file written to
// is closed with Close, which reports the failure.
class File {
public:
    File() = default;
    File(File&& other) noexcept : handle_(other.Release()) {}
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // Takes over a handle opened elsewhere.
    static File Adopt(NativeHandle handle);

    int Open(const std::string& path, const OpenOptions& options);
    bool IsOpen() const { return handle_ != kNoHandle; }
    int Close();
    NativeHandle Handle() const { return handle_; }
    NativeHandle Release();

    // One read of up to length bytes at offset, into got; 0 bytes at the end
    // of the file. Retried when interrupted.
    int ReadAt(void* buffer, size_t length, uint64_t offset, size_t& got) const;
    // The same at the file's own position, which moves on.
    int Read(void* buffer, size_t length, size_t& got) const;
    // Every byte at offset, or an error (EIO for a write that takes nothing).
    int WriteAllAt(const void* data, size_t length, uint64_t offset) const;
    // Every byte at the file's position (at its end when opened to append). A
    // stream that takes no more for now (opened non-blocking by someone else)
    // is waited for.
    int WriteAll(const void* data, size_t length) const;

    int GetStatus(FileStatus& status) const;
    int Resize(uint64_t size) const;
    int SetPermissions(uint32_t permissions) const;
    // Waits until the data and the metadata are on the disc.
    int Flush() const;
    // Starts writing [offset, offset + length) out to the disc and does not
    // wait; a failure shows in the Flush or FlushData that follows.
    void StartWriteback(uint64_t offset, uint64_t length) const;
    // Writes the data out and waits until the disc has taken them, without
    // committing the metadata. Enough to rename the file over another: a
    // journaling file system commits the new name after the blocks it names,
    // so the name never shows partial data. It does not wait for other
    // files' data, as a commit forced by Flush does (the disc's whole journal).
    int FlushData() const;

    // The first stretch of data at or after from: [dataStart, dataEnd). ENXIO
    // when only a hole lies from from to the end. A file system that keeps no
    // holes gives from and UINT64_MAX.
    int FindData(uint64_t from, uint64_t& dataStart, uint64_t& dataEnd) const;
    // Copies up to length bytes from offset from of this file to offset to of
    // target within the system, where it can; copied 0 at this file's end.
    // ENOTSUP (and the like: EXDEV, EINVAL, ENOSYS, EBADF, ETXTBSY) when the
    // two files cannot be copied so, which CannotCopyInSystem tells.
    int CopyTo(const File& target, uint64_t from, uint64_t to, size_t length, size_t& copied) const;
    static bool CannotCopyInSystem(int error);

    // Takes the lock of the whole file without waiting: EWOULDBLOCK when
    // another open file holds it in a way that excludes kind. Held until
    // every handle of this open (a child's after a fork too) is closed.
    int TryLock(LockKind kind) const;

    bool IsTerminal() const;

private:
    explicit File(NativeHandle handle) : handle_(handle) {}
    NativeHandle handle_ = kNoHandle;
};

// The first bytes of an open file, read-only in memory, for reading in order;
// the view stays when the file is closed.
class MappedView {
public:
    MappedView() = default;
    MappedView(const MappedView&) = delete;
    MappedView& operator=(const MappedView&) = delete;
    ~MappedView() { Unmap(); }

    int Map(const File& file, size_t length);
    void Unmap();
    const char* Data() const { return data_; }
    size_t Size() const { return size_; }

private:
    const char* data_ = nullptr;
    size_t size_ = 0;
};

// A new file beside finalPath, named ".<leaf>.<tag>-<pid>-<n>", made new (never
// through a symbolic link) with permissions less the umask.
struct TempFile {
    File file;
    std::string path;
};
int CreateTempBeside(const std::string& finalPath, const char* tag, uint32_t permissions, TempFile& temp);

// An open folder whose entries are named relative to it.
enum class FolderUse {
    List,    // its names are read (the user must be allowed to read it)
    LookUp,  // its entries are only looked up by name (entering it is enough)
};

class Folder {
public:
    Folder() = default;
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    int Open(const std::string& path, FolderUse use = FolderUse::List);
    bool IsOpen() const { return handle_ != kNoHandle; }

    // The next entry's name into name, "." and ".." left out; false at the
    // end, with error 0, or after a failure, with its number. For a folder
    // opened to list.
    bool Next(std::string& name, int& error);

    // An entry's status, through a symbolic link or of the link itself.
    int StatusOf(const char* name, FileStatus& status, bool followLinks) const;
    // Whether the user running this may read the entry (through links).
    int CanRead(const char* name) const;
    int Remove(const char* name) const;

private:
    void Reset() noexcept;

    NativeHandle handle_ = kNoHandle;
    void* stream_ = nullptr;  // the system's listing of a folder opened to list
};

// The calendar parts of a time in seconds since 1970-01-01 00:00 UTC, in UTC;
// false when the system cannot give them.
bool UtcTime(int64_t seconds, std::tm& parts);

// Processes.
int64_t ProcessId();
// Whether a process with the id runs (one of another user's counts).
bool ProcessRuns(int64_t pid);
uint32_t EffectiveUser();
uint32_t EffectiveGroup();
// A user's name; empty when the user has none.
std::string UserName(uint32_t user);

enum class StandardStream { Input, Output, Error };
NativeHandle HandleOf(StandardStream stream);
bool IsTerminal(StandardStream stream);

// For pointing a standard stream elsewhere for a while: a second handle of an
// open file (closed at an exec), a pipe's two ends, and the stream's handle
// made one of to (the stream's old file stays open through any other handle).
int DuplicateHandle(NativeHandle handle, File& copy);
int MakePipe(File& readEnd, File& writeEnd);
int PointStandardStream(StandardStream stream, const File& to);

// A write on this thread to a pipe whose reader went away fails (EPIPE)
// rather than ending the process. Does nothing on systems without the signal.
void FailBrokenPipeWritesOnThisThread();

}  // namespace vekplatform
