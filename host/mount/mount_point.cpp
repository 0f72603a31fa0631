// The mount point and the FUSE device: resolving and examining the folder a
// disc is mounted on, /dev/fuse, /etc/fuse.conf and fusermount3. Only a FUSE
// mount needs these, and only where FUSE exists, so the POSIX calls stay here.
#include "mount/mount_point.h"

#include "mount/mount_error.h"
#include "vekudfs/quote.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unordered_set>

using vekudfs::Quoted;

namespace vekmount {

namespace {

std::string ErrnoText(int error) {
    return std::strerror(error);
}

// Decodes the octal escapes the kernel puts in mount table fields (\040 for a blank).
std::string Unescape(const std::string& field) {
    // A backslash starts an escape only if three more characters follow it and they form an octal
    // number. The first digit stops at 3, so the value fits in one byte (\377 is 255). "\040"
    // gives 0 * 64 + 4 * 8 + 0 = 32, a blank. Any other backslash is kept as it stands.
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
                // Together with the loop's own ++i this passes all four characters of the escape.
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// Splits at runs of white space. ParseMountInfo must call this before Unescape: a blank inside a
// path is still \040 then and cannot break its field in two.
std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string field;
    while (in >> field)
        fields.push_back(field);
    return fields;
}

// Returns the absolute path with every symbolic link followed, or an empty string on failure. Only
// a failure writes *error, so callers test the result for emptiness and read the error after that.
// realpath allocates the result here, which is why it is copied and then freed.
std::string RealPath(const std::string& path, int* error) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        *error = errno;
        return {};
    }
    std::string text = resolved;
    ::free(resolved);
    return text;
}

[[noreturn]] void Unavailable(const std::string& why) {
    throw MountError(MountError::Kind::FuseUnavailable, "FUSE is not available: " + why);
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(const std::string& text) {
    std::vector<MountEntry> entries;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mount-point options [optional fields...] - type source super-options
        std::vector<std::string> fields = SplitFields(line);
        // Six fixed fields come first (indexes 0 to 5), then any number of optional ones up to a
        // lone "-". In "36 35 98:0 / /mnt rw shared:1 - ext4 /dev/sda1 rw" the search starts at
        // "shared:1" and stops at index 7, so the type is field 8 and the source field 9.
        size_t separator = 6;
        while (separator < fields.size() && fields[separator] != "-")
            ++separator;
        // Skips a line without a separator or without a type after it. Past this check, the
        // indexes used below up to separator + 1 are valid; the source has its own check.
        if (fields.size() < 6 || separator + 1 >= fields.size())
            continue;
        MountEntry entry;
        entry.device = fields[2];
        entry.mountPoint = Unescape(fields[4]);
        entry.fileSystemType = Unescape(fields[separator + 1]);
        if (separator + 2 < fields.size())
            entry.source = Unescape(fields[separator + 2]);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// A table that cannot be opened gives an empty list, not an error. CheckMountPoint then finds no
// entry and relies on its comparison of devices.
std::vector<MountEntry> ReadMountTable() {
    std::ifstream in("/proc/self/mountinfo");
    if (!in)
        return {};
    return ParseMountInfo(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

// Compares paths as text, so the path must be in the form ResolveMountPoint returns: absolute,
// links resolved, no trailing slash.
std::optional<MountEntry> FindMount(const std::vector<MountEntry>& table, const std::string& path) {
    // Later lines are mounted over earlier ones.
    for (auto it = table.rbegin(); it != table.rend(); ++it)
        if (it->mountPoint == path)
            return *it;
    return std::nullopt;
}

// Resolves the folder that holds the mount point and appends the last name, instead of resolving
// the whole path at once. A last name that is missing or cannot be examined therefore still gives
// an absolute path, and CheckMountPoint can say what is wrong with it.
std::string ResolveMountPoint(const std::string& path) {
    if (path.empty())
        throw MountError(MountError::Kind::BadMountPoint, "no mount point was given");
    std::string trimmed = path;
    // "/mnt/disc//" becomes "/mnt/disc" and "///" becomes "/". A slash left at the end would make
    // the last name below empty.
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    if (trimmed == "/")
        return trimmed;

    const size_t slash = trimmed.rfind('/');
    // "disc" splits into "." and "disc", "/disc" into "/" and "disc", "a/b" into "a" and "b".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : trimmed.substr(0, slash);
    const std::string leaf = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    int error = 0;
    // These are not names of entries to append: "/mnt/.." would stay in the result and match no
    // line of the mount table. The whole path is resolved instead, so here it has to exist.
    if (leaf == "." || leaf == "..") {
        std::string whole = RealPath(trimmed, &error);
        if (whole.empty())
            throw MountError(MountError::Kind::BadMountPoint,
                             "the mount point " + Quoted(path) + " cannot be reached: " + ErrnoText(error));
        return whole;
    }
    std::string holder = RealPath(folder, &error);
    if (holder.empty())
        throw MountError(MountError::Kind::BadMountPoint, "the mount point " + Quoted(path) +
                                                              " cannot be reached: its folder " +
                                                              Quoted(folder) + ": " + ErrnoText(error));
    // The root already ends in a slash; joining it like other folders would give "//disc".
    std::string candidate = holder == "/" ? "/" + leaf : holder + "/" + leaf;
    struct stat info {};
    if (::lstat(candidate.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        // The kernel mounts on the link's target; a dangling link is reported as missing later.
        std::string target = RealPath(candidate, &error);
        if (!target.empty())
            return target;
    }
    return candidate;
}

// Expects a path from ResolveMountPoint and returns only if it is a folder with no mount found on
// it. The stat comes first because a FUSE file system whose server is gone answers it with
// ENOTCONN, which deserves its own advice.
void CheckMountPoint(const std::string& resolvedPath) {
    const std::string shown = Quoted(resolvedPath);
    struct stat info {};
    if (::stat(resolvedPath.c_str(), &info) != 0) {
        // Saved at once, since building the messages below may change errno.
        const int error = errno;
        if (error == ENOTCONN || error == ECONNABORTED)
            throw MountError(MountError::Kind::Busy,
                             "the mount point " + shown + " is busy: a file system that has stopped is still "
                             "mounted there (" + ErrnoText(error) + "); unmount it first");
        if (error == ENOENT)
            throw MountError(MountError::Kind::BadMountPoint,
                             "the mount point " + shown + " does not exist; make the folder first");
        throw MountError(MountError::Kind::BadMountPoint,
                         "the mount point " + shown + " cannot be examined: " + ErrnoText(error));
    }
    if (!S_ISDIR(info.st_mode))
        throw MountError(MountError::Kind::BadMountPoint, "the mount point " + shown + " is not a folder");

    // The table is asked before the devices are compared because it also supplies the type and
    // source for the message.
    if (std::optional<MountEntry> mounted = FindMount(ReadMountTable(), resolvedPath)) {
        if (mounted->fileSystemType == kMountType)
            throw MountError(MountError::Kind::Busy, "the mount point " + shown +
                                                         " is busy: a disc is already mounted there (from " +
                                                         Quoted(mounted->source) + "); unmount it first");
        throw MountError(MountError::Kind::Busy,
                         "the mount point " + shown + " is busy: a " + mounted->fileSystemType +
                             " file system (" + Quoted(mounted->source) +
                             ") is mounted there; unmount it or choose another folder");
    }
    // Without a mount table: a folder on another device than its parent is a mount point.
    struct stat parent {};
    // On the root of a mounted file system, ".." leads to the folder above the mount, which is on
    // the other device. For "/" itself ".." is "/" again, so the devices are equal and it passes.
    if (::stat((resolvedPath + "/..").c_str(), &parent) == 0 && parent.st_dev != info.st_dev)
        throw MountError(MountError::Kind::Busy,
                         "the mount point " + shown +
                             " is busy: a file system is mounted there; unmount it or "
                             "choose another folder");
}

namespace {

// folder is path or lies below it; both absolute and resolved.
bool Holds(const std::string& path, const std::string& folder) {
    // The root needs its own case: it ends in a slash, so the test below would look for a second
    // slash at index 1 and fail for "/srv".
    if (path == "/")
        return true;
    // The slash after the prefix keeps whole names apart: "/mnt/a" holds "/mnt/a/b", but not
    // "/mnt/ab", where the character at index 6 is "b".
    return folder == path || (folder.size() > path.size() && folder.compare(0, path.size(), path) == 0 &&
                              folder[path.size()] == '/');
}

// "/a/b" gives "/a"; "/a" gives "/", not an empty string.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// The folders the files of a disc are read from, as the server reaches them:
// each group's folder resolved, and for a file that is a symbolic link, the
// folder of its target; with the first file read from each.
std::vector<std::pair<std::string, std::string>> FoldersReadFrom(const vekmedia::Registration& registration) {
    // The vector keeps the order of the registration while the set drops repeated folders, so the
    // file paired with a folder is the first one met there.
    std::vector<std::pair<std::string, std::string>> folders;
    std::unordered_set<std::string> seen;
    auto add = [&](const std::string& folder, const std::string& file) {
        if (!folder.empty() && seen.insert(folder).second)
            folders.emplace_back(folder, file);
    };
    for (const vekmedia::Group& group : registration.groups) {
        int error = 0;
        // The error is not looked at: a folder that cannot be resolved comes back empty, and add
        // skips empty folders.
        const std::string folder = RealPath(group.directory, &error);
        for (const vekmedia::Piece& piece : group.pieces) {
            const std::string path = vekmedia::PiecePath(group, piece);
            add(folder, path);
            struct stat info {};
            // A link's target may lie in quite another place than the link. Mounting over the
            // target's folder would hide the file just as well, so both folders are listed.
            if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
                add(FolderOf(RealPath(path, &error)), path);
        }
    }
    return folders;
}

}  // namespace

// Checks the output folder first, then the source folders, then that the folder is empty, and
// throws at the first conflict. The first two give a more exact reason than "not empty" would.
// Holds compares text, so resolvedPath must already be resolved.
void CheckMountPointHidesNothing(const std::string& resolvedPath, const std::string& outputDir,
                                 const vekmedia::Registration& registration) {
    const std::string shown = "the mount point " + Quoted(resolvedPath);
    const std::string elsewhere = "; mount the disc on an empty folder outside the output folder and the sources";
    int error = 0;
    const std::string output = RealPath(outputDir, &error);
    // An output folder that cannot be resolved is passed over here.
    if (!output.empty() && Holds(resolvedPath, output))
        throw MountError(MountError::Kind::BadMountPoint,
                         shown + (output == resolvedPath ? " is the disc's output folder"
                                                         : " holds the disc's output folder " + Quoted(output)) +
                             ": the image would hide udfs.bin from the server that reads it" + elsewhere);
    for (const auto& [folder, file] : FoldersReadFrom(registration)) {
        if (!Holds(resolvedPath, folder))
            continue;
        throw MountError(MountError::Kind::BadMountPoint,
                         shown + (folder == resolvedPath ? " is the folder of " : " holds ") + Quoted(file) +
                             ", a file the disc is read from: the image would hide it from the server that "
                             "reads it" + elsewhere);
    }
    DIR* folder = ::opendir(resolvedPath.c_str());
    if (folder == nullptr)
        throw MountError(MountError::Kind::BadMountPoint,
                         shown + " cannot be examined: " + ErrnoText(errno));
    std::string first;
    size_t count = 0;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // Keeps one name for the message, in whatever order readdir gives them; with three entries
        // the text names this one "and 2 more".
        if (first.empty())
            first = name;
        ++count;
    }
    ::closedir(folder);
    if (count != 0)
        throw MountError(MountError::Kind::BadMountPoint,
                         shown + " is not empty: it holds " + Quoted(first) +
                             (count > 1 ? " and " + std::to_string(count - 1) + " more" : std::string()) +
                             ", which the image would hide; mount the disc on an empty folder");
}

// Sets only the privilege, from the effective user id; the other members keep their default
// values.
FuseEnvironment FuseEnvironment::Host() {
    FuseEnvironment environment;
    environment.privileged = ::geteuid() == 0;
    return environment;
}

// Returns the path of the helper program, or an empty string if none can be run. A name with a
// slash is taken as a path and PATH is not searched, as a shell does it.
std::string FindFusermount(const FuseEnvironment& environment) {
    auto runnable = [](const std::string& path) {
        struct stat info {};
        // The test for a regular file is needed because access also grants X_OK on folders that
        // may be searched.
        return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
    };
    if (environment.fusermount.find('/') != std::string::npos)
        return runnable(environment.fusermount) ? environment.fusermount : std::string();
    const char* search = ::getenv("PATH");
    std::string folders = search != nullptr ? search : "/usr/bin:/bin";
    size_t start = 0;
    // The "<=" lets an empty last entry count: for "/bin:" the second round starts at 5, the
    // length, and yields an empty folder, which stands for the current one. The next start is 6
    // and ends the loop.
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        std::string folder = folders.substr(start, end - start);
        std::string candidate = (folder.empty() ? "." : folder) + "/" + environment.fusermount;
        if (runnable(candidate))
            return candidate;
        start = end + 1;
    }
    return {};
}

void CheckFuseAvailable(const FuseEnvironment& environment) {
    const std::string device = Quoted(environment.device);
    struct stat info {};
    if (::stat(environment.device.c_str(), &info) != 0) {
        if (errno == ENOENT)
            Unavailable(device + " is missing; load the fuse kernel module (modprobe fuse), or pass the "
                        "device into the container");
        Unavailable(device + ": " + ErrnoText(errno));
    }
    if (!S_ISCHR(info.st_mode))
        Unavailable(device + " is not a character device");
    // Opening the device shows what stat cannot: whether this user may use it and whether a driver
    // answers. The descriptor is closed at once, as only the outcome matters.
    int fd = ::open(environment.device.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        Unavailable(device + " cannot be opened: " + ErrnoText(errno));
    ::close(fd);
    if (!environment.privileged && FindFusermount(environment).empty())
        Unavailable(environment.fusermount + " is not installed (Debian package fuse3); it mounts and "
                    "unmounts for users other than root");
}

// Throws only when the configuration clearly lacks the permission. For root, and for a file that
// exists but cannot be opened or read, it returns without a verdict.
void CheckOthersMayBeLetIn(const FuseEnvironment& environment) {
    if (environment.privileged)
        return;
    std::string text;
    const int fd = ::open(environment.config.c_str(), O_RDONLY | O_CLOEXEC);
    // A failed open counts as a missing file only with ENOENT; errno is looked at only when the
    // open failed.
    const bool exists = fd >= 0 || errno != ENOENT;
    if (fd >= 0) {
        char chunk[4096];
        ssize_t got = 0;
        // An interrupted read is tried again. The loop ends with got at 0 at the end of the file
        // or below 0 on another error, and the check after the close relies on that value.
        while ((got = ::read(fd, chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR))
            if (got > 0)
                text.append(chunk, static_cast<size_t>(got));
        ::close(fd);
        if (got < 0)
            return;
    } else if (exists) {
        return;
    }
    // As fusermount3 reads it: a comment runs from "#" to the end of the line,
    // blanks around the rest are dropped, a last line without newline is ignored.
    bool allowed = false;
    bool unterminated = false;
    for (size_t start = 0; start < text.size() && !allowed;) {
        const size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Without a "#", find returns npos and min picks the line's length, so nothing is erased.
        line.erase(std::min(line.find('#'), line.size()));
        const size_t first = line.find_first_not_of(" \t\r\v\f");
        const size_t last = line.find_last_not_of(" \t\r\v\f");
        // The npos test must come first, as substr throws when it starts past the end, which a
        // blank line would cause. For "  user_allow_other # x", first is 2 and last is 17, so the
        // 16 characters between are compared.
        if (first != std::string::npos && line.substr(first, last + 1 - first) == "user_allow_other") {
            // Only a line ended by a newline counts. An unterminated match is necessarily the last
            // line, and since the loop stops at the first line that counts, unterminated means
            // that no earlier one did.
            allowed = end != std::string::npos;
            unterminated = !allowed;
        }
        start = end == std::string::npos ? text.size() : end + 1;
    }
    if (allowed)
        return;
    const std::string config = Quoted(environment.config);
    const std::string what =
        "cannot share the disc with other users: FUSE lets a user other than root do so (allow_other) only "
        "when " + config + " has the line 'user_allow_other'; ";
    const std::string orRoot = ", or mount as root";
    // The cases go from the most specific to the general one, each with its own remedy. A missing
    // file leaves the text empty, so the loop above did not run and unterminated is still false.
    if (!exists)
        throw MountError(MountError::Kind::NotAllowed,
                         what + "there is no " + config + ": make it, as root, with that one line" + orRoot);
    if (unterminated)
        throw MountError(MountError::Kind::NotAllowed,
                         what + "its last line 'user_allow_other' has no newline at its end and so does not "
                                "count: end it with one (as root)" + orRoot);
    throw MountError(MountError::Kind::NotAllowed,
                     what + "add that line to " + config + " (as root)" + orRoot);
}

}  // namespace vekmount
