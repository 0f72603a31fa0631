/*
 * Forwards the public mount calls to vekmount::DiscMount, turning failures of mounting, serving
 * and unmounting into vekudfs::Error through Translated. mount_unavailable.cpp defines the same
 * functions, so a library can hold just one of the two.
 */
#include <optional>
#include <string>

#include "internal.h"
#include "mount/disc_mount.h"
#include "vekudfs/quote.h"

namespace vekudfs {

struct MountedDisc::Impl {
    // Optional so that Impl can exist first and the mount be made later, inside Translated.
    std::optional<vekmount::DiscMount> mount;
};

bool MountAvailable() {
    return true;
}

std::string MountUnavailableReason() {
    return {};
}

MountedDisc::MountedDisc(const std::string& outputFolder, const std::string& mountPoint, const MountOptions& options)
    : impl_(std::make_unique<Impl>()) {
    vekapi::Translated([&] {
        vekmount::MountOptions mountOptions;
        mountOptions.imageName = options.imageName;
        mountOptions.share = options.share;
        mountOptions.trustFolder = options.trustFolder;
        mountOptions.handleSignals = options.handleSignals;
        // If this throws, no MountedDisc comes into being, so the methods below use mount without
        // checking that it is set.
        impl_->mount.emplace(outputFolder, mountPoint, mountOptions);
    });
}

MountedDisc::~MountedDisc() = default;

std::string MountedDisc::MountPoint() const {
    return impl_->mount->MountPoint();
}

std::string MountedDisc::ImagePath() const {
    return impl_->mount->ImagePath();
}

uint64_t MountedDisc::ImageSize() const {
    return impl_->mount->ImageSize();
}

bool MountedDisc::Shared() const {
    return impl_->mount->Access().shared;
}

// The tests run from widest to narrowest: an empty notForOthers means everyone can read, whatever
// notForGroup holds. Otherwise the path that stands in the way is named.
std::string MountedDisc::SharedWith() const {
    const vekmount::ImageAccess& access = impl_->mount->Access();
    const std::string group = "group '" + vekmount::GroupName(access.group) + "'";
    if (access.notForOthers.empty())
        return "with everyone";
    if (access.notForGroup.empty())
        return "with " + group + " only: others may not read " + Quoted(access.notForOthers);
    return "with no one else: neither " + group + " nor others may read " + Quoted(access.notForGroup);
}

void MountedDisc::Daemonize() {
    vekapi::Translated([&] { impl_->mount->Daemonize(); });
}

void MountedDisc::Serve() {
    vekapi::Translated([&] { impl_->mount->Serve(); });
}

void UnmountDisc(const std::string& mountPoint) {
    vekapi::Translated([&] { vekmount::UnmountDisc(mountPoint); });
}

}  // namespace vekudfs
