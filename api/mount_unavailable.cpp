// The mount calls of a library built without the mount layer (no libfuse3,
// or a system without FUSE): each one says that it is not there, and why.
#include <string>

#include "vekudfs/disc.h"

// Why, as the build says it.
#ifndef VEKUDFS_NO_MOUNT_REASON
#define VEKUDFS_NO_MOUNT_REASON "this vekudfs was built without FUSE"
#endif

namespace vekudfs {

namespace {

[[noreturn]] void Unavailable(const char* what) {
    throw Error(Error::Kind::Unavailable, std::string(VEKUDFS_NO_MOUNT_REASON) + "; " + what + " is not available");
}

}  // namespace

struct MountedDisc::Impl {};

bool MountAvailable() {
    return false;
}

std::string MountUnavailableReason() {
    return VEKUDFS_NO_MOUNT_REASON;
}

MountedDisc::MountedDisc(const std::string&, const std::string&, const MountOptions&) {
    Unavailable("mount");
}

MountedDisc::~MountedDisc() = default;

std::string MountedDisc::MountPoint() const {
    return {};
}

std::string MountedDisc::ImagePath() const {
    return {};
}

uint64_t MountedDisc::ImageSize() const {
    return 0;
}

bool MountedDisc::Shared() const {
    return false;
}

std::string MountedDisc::SharedWith() const {
    return {};
}

void MountedDisc::Daemonize() {
    Unavailable("mount");
}

void MountedDisc::Serve() {
    Unavailable("mount");
}

void UnmountDisc(const std::string&) {
    Unavailable("unmount");
}

}  // namespace vekudfs
