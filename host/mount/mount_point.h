#pragma once

// What is checked before a disc is mounted or unmounted: the mount table, the
// mount point itself, and whether FUSE can be used at all.

#include "media/registration.h"

#include <optional>
#include <string>
#include <vector>

namespace vekmount {

// The file system type our mounts show in the mount table ("fuse." + subtype).
inline constexpr const char* kMountSubtype = "vekudfs";
inline constexpr const char* kMountType = "fuse.vekudfs";

// One line of a mount table in the format of /proc/self/mountinfo (proc(5)).
struct MountEntry {
    std::string device;          // field 3, "major:minor"; for FUSE the minor is the connection number
    std::string mountPoint;      // field 5, escapes such as \040 decoded
    std::string fileSystemType;  // first field after the " - " separator: "tmpfs", "fuse.vekudfs"
    std::string source;          // second field after the separator
};

// Parses mountinfo text; lines that do not have the format are skipped.
std::vector<MountEntry> ParseMountInfo(const std::string& text);

// The mount table of this process, empty when /proc is not there.
std::vector<MountEntry> ReadMountTable();

// The topmost mount on an absolute path, as ResolveMountPoint gives it.
std::optional<MountEntry> FindMount(const std::vector<MountEntry>& table, const std::string& path);

// The absolute path of a mount point as the mount table shows it. The folder
// that holds it is resolved, the last name is kept unless it is a symbolic
// link: a folder whose file system has stopped answers no stat, and its
// mount must still be found. Throws MountError (BadMountPoint) when the
// holding folder cannot be resolved.
std::string ResolveMountPoint(const std::string& path);

// Throws MountError unless the resolved path is an existing folder with
// nothing mounted on it: BadMountPoint when it is missing or no folder, Busy
// when something is mounted there or a stopped file system still holds it.
void CheckMountPoint(const std::string& resolvedPath);

// Throws MountError (BadMountPoint) when a disc mounted on the resolved path
// would hide something: when it is the output folder or holds it, is the
// folder of a file the disc is read from or holds one (the files' folders
// as their links lead), or is not empty. What it would hide is named.
void CheckMountPointHidesNothing(const std::string& resolvedPath, const std::string& outputDir,
                                 const vekmedia::Registration& registration);

// Where FUSE is looked for. A seam for tests; everyone else takes Host().
struct FuseEnvironment {
    std::string device = "/dev/fuse";
    std::string fusermount = "fusermount3";  // looked up in PATH unless it holds a "/"
    bool privileged = false;                 // root mounts and unmounts without fusermount3
    std::string config = "/etc/fuse.conf";   // read by fusermount3: may users let others in?

    static FuseEnvironment Host();
};

// The fusermount3 program's path, or empty when it cannot be found.
std::string FindFusermount(const FuseEnvironment& environment);

// Throws MountError (FuseUnavailable, "FUSE is not available: ...") when the
// device is missing or cannot be opened, or when fusermount3 is needed
// (unprivileged) and not installed.
void CheckFuseAvailable(const FuseEnvironment& environment);

// Throws MountError (NotAllowed) when a user other than root may not mount
// with allow_other, which lets other users in: fusermount3 allows that only
// when its configuration file has a line "user_allow_other" (comments after
// "#" and blanks around it are ignored, and a line counts only with its
// newline). A file that exists but cannot be read is left to fusermount3.
void CheckOthersMayBeLetIn(const FuseEnvironment& environment);

}  // namespace vekmount
