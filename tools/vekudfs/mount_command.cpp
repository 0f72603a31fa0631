#include "mount_command.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "console.h"
#include "media/media_error.h"
#include "mount/disc_mount.h"
#include "mount/mount_error.h"
#include "summary.h"

namespace {

struct MountArguments {
    std::string outputDir;
    std::string mountPoint;
    std::string imageName = vekmount::kDefaultImageName;
    bool foreground = false;
};

struct UnmountArguments {
    std::string mountPoint;
};

int RunMount(const MountArguments& args) {
    vekmount::MountOptions options;
    options.imageName = args.imageName;
    // Ctrl-C in the foreground, or a kill of the background server, ends serving and unmounts
    // instead of leaving a mount point whose file system is gone.
    options.handleSignals = true;
    // Every check is made, and the disc mounted, while the terminal still hears the errors.
    vekmount::DiscMount mount(args.outputDir, args.mountPoint, options);
    std::cout << "Mounted:       " << mount.ImagePath() << " (" << FormatBytes(mount.ImageSize()) << ", "
              << FormatCount(mount.ImageSize() / 2048) << " sectors), read-only\n"
              << (args.foreground ? "Serving until 'vekudfs unmount " + mount.MountPoint() + "' or Ctrl-C\n"
                                  : "Unmount with: vekudfs unmount " + mount.MountPoint() + "\n")
              << std::flush;
    std::fflush(nullptr);
    if (!args.foreground)
        mount.Daemonize();
    mount.Serve();
    return kExitSuccess;
}

int RunUnmount(const UnmountArguments& args) {
    vekmount::UnmountDisc(args.mountPoint);
    return kExitSuccess;
}

}  // namespace

Command AddMountCommand(CLI::App& tool) {
    auto args = std::make_shared<MountArguments>();
    CLI::App* sub = tool.add_subcommand("mount", "Serve a built disc as one read-only image file (FUSE)");
    sub->add_option("OUTDIR", args->outputDir, "Folder the disc was built into (udfs.bin, udfs.map)")
        ->required()
        ->type_name("");
    sub->add_option("MOUNTPOINT", args->mountPoint, "Empty folder to show the image in")->required()->type_name("");
    sub->add_option("-n,--name", args->imageName, "Name of the image file")
        ->type_name("NAME")
        ->capture_default_str();
    sub->add_flag("-f,--foreground", args->foreground, "Serve in the foreground until unmounted or Ctrl-C");
    sub->footer(
        "Shows the disc built into OUTDIR as one read-only file, MOUNTPOINT/disc.iso, with\n"
        "exactly the bytes 'vekudfs export' would write (byte = sector x 2048), read on\n"
        "demand from udfs.bin and the source files: nothing is copied. Any program that\n"
        "opens an image file can use it: UDF readers, players, burning programs.\n"
        "Before mounting, the sources are checked (a file changed or gone since the build is\n"
        "named and nothing is mounted), MOUNTPOINT must be an existing folder with nothing\n"
        "mounted on it, and FUSE must be there (/dev/fuse, and fusermount3 for users other\n"
        "than root). Without --foreground the command returns once the disc is mounted and a\n"
        "background process serves it until 'vekudfs unmount MOUNTPOINT'.\n"
        "\n"
        "Exit status: 0 mounted (with --foreground: served and unmounted), 1 failed, 2 wrong usage.\n"
        "Example: vekudfs mount movie/_vek /mnt/movie && vekudfs unmount /mnt/movie");
    return Command{sub, [args] { return RunMount(*args); }};
}

Command AddUnmountCommand(CLI::App& tool) {
    auto args = std::make_shared<UnmountArguments>();
    CLI::App* sub = tool.add_subcommand("unmount", "Unmount a disc mounted with 'mount'");
    sub->add_option("MOUNTPOINT", args->mountPoint, "Folder the disc is mounted on")->required()->type_name("");
    sub->footer(
        "Unmounts the disc served on MOUNTPOINT; its serving process then ends. Refused while\n"
        "a program still has the image open, and for anything that is not a mounted disc.\n"
        "Same as 'fusermount3 -u MOUNTPOINT'.\n"
        "\n"
        "Exit status: 0 unmounted, 1 failed, 2 wrong usage.\n"
        "Example: vekudfs unmount /mnt/movie");
    return Command{sub, [args] { return RunUnmount(*args); }};
}
