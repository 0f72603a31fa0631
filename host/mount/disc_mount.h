#pragma once

// A built disc mounted as one file: a read-only FUSE file system whose only
// entry is the flat image of the disc (byte = sector x kSectorSize), with exactly the
// bytes an export would write, read on demand from "udfs.bin" and the source
// files through a DiscReader. Nothing is copied beyond each read's buffer.
//
//   MOUNTPOINT/            folder, mode 0555
//   MOUNTPOINT/disc.iso    regular file, mode 0444, the disc's size
//
// Only the mounting user can open it, unless it is shared with other users:
// then the modes say who may (see mount/image_access.h).
//
// Use: construct (checks, then mounts), optionally Daemonize, then Serve until
// the file system is unmounted (UnmountDisc, fusermount3 -u, umount).

#include "mount/image_access.h"
#include "mount/mount_point.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vekmount {

inline constexpr const char* kDefaultImageName = "disc.iso";

struct ServedDisc;  // what the FUSE callbacks serve from

struct MountOptions {
    std::string imageName = kDefaultImageName;
    // SIGINT, SIGTERM and SIGHUP end Serve, which then unmounts: for a
    // process that serves in the foreground of a terminal. They are handled
    // from before the mount on; one that arrives before Serve makes it
    // unmount and return at once.
    bool handleSignals = false;
    // Lets other users in (FUSE allow_other), as far as the modes of the
    // files the image is read from allow: SharedAccess gives the image's modes.
    bool share = false;
    // Mount a disc whose output folder or registration belongs to another
    // user (see vekmedia::OpenRegistration).
    bool trustFolder = false;
    FuseEnvironment fuse = FuseEnvironment::Host();
};

class DiscMount {
public:
    // In this order, each failure thrown before anything is mounted:
    //   1. the image name is a plain file name (MountError InvalidArgument);
    //   2. no build is writing into outputDir (vekmedia::MediaError Busy): the
    //      folder's lock is taken, shared with other readers, and held until
    //      the disc is unmounted, so that no build rewrites the disc it serves;
    //   3. outputDir and its registration belong to this user, unless trusted
    //      (MediaError Untrusted), and the registration loads (BadRegistration / Io);
    //   4. every source file, and udfs.bin, is as the build saw it (MediaError SourcesChanged, naming
    //      them all);
    //   5. the mount point is an existing folder with nothing mounted on it (MountError BadMountPoint /
    //   Busy), empty, and neither the output folder nor a folder of a file the disc is read from,
    //   nor one that holds such a folder (BadMountPoint);
    //   6. FUSE can be used (MountError FuseUnavailable);
    //   7. when shared, FUSE lets this user let others in (MountError NotAllowed);
    // then mounts read-only (MountError Failed with the host's reason).
    DiscMount(const std::string& outputDir, const std::string& mountPoint, MountOptions options = {});
    // Unmounts when still mounted.
    ~DiscMount();
    DiscMount(const DiscMount&) = delete;
    DiscMount& operator=(const DiscMount&) = delete;

    const std::string& MountPoint() const;  // absolute
    std::string ImagePath() const;          // MountPoint() + "/" + the image name
    uint64_t ImageSize() const;             // bytes
    const ImageAccess& Access() const;      // who may read the image

    // Goes into the background: the calling process exits with status 0 and
    // only a child, without terminal, working folder "/" and standard streams
    // on /dev/null, returns, holding the output folder's lock. Call it after
    // everything meant for the user has been printed and flushed.
    void Daemonize();

    // Serves requests until the file system is unmounted, or a handled signal
    // arrives (then unmounts). Throws MountError (Failed) when the FUSE device fails.
    void Serve();

private:
    std::unique_ptr<ServedDisc> state_;
};

// Constructs, daemonises unless foreground, and serves.
void MountDisc(const std::string& outputDir, const std::string& mountPoint, bool foreground,
               MountOptions options = {});

// Unmounts a disc mounted by DiscMount: with umount2 when privileged, else
// with "fusermount3 -u". Throws MountError: NotMounted when nothing is mounted
// there, NotOurs when the mount is not a disc of ours (it is left alone), Busy
// when a program still uses it, Failed otherwise.
void UnmountDisc(const std::string& mountPoint, const FuseEnvironment& fuse = FuseEnvironment::Host());

}  // namespace vekmount
