#pragma once

#include <stdexcept>
#include <string>

namespace vekmount {

// The failure type of the mount layer. Its text is complete for a user: what
// failed, the path, and what to do about it. The registration's own failures
// (unreadable, sources changed) arrive as vekmedia::MediaError instead.
class MountError : public std::runtime_error {
public:
    enum class Kind {
        InvalidArgument,  // an image name that is no file name
        FuseUnavailable,  // no usable /dev/fuse, or no fusermount3 where it is needed
        NotAllowed,       // sharing with other users, which FUSE does not allow this user
        BadMountPoint,    // missing, not a folder, or not reachable
        Busy,             // already a mount point, a stopped file system's mount point, or in use
        NotMounted,       // unmounting a folder that has nothing mounted on it
        NotOurs,          // unmounting a mount that is not a disc of ours
        Failed,           // the host refused the mount or the unmount
    };

    MountError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind GetKind() const noexcept { return kind_; }

private:
    Kind kind_;
};

}  // namespace vekmount
