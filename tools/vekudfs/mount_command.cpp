/*
 * Registers the mount and unmount subcommands and runs them. Mounting keeps a fixed order: the
 * disc is checked and mounted, the result is announced and flushed, the process goes to the
 * background unless told not to, and only then does it serve. Failures to mount therefore still
 * reach the terminal and the exit status. Unmounting is a separate run of the tool, which needs
 * nothing from the first but the mount point.
 */
#include "mount_command.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "console.h"
#include "summary.h"
#include "vekudfs/disc.h"
#include "vekudfs/disc_rules.h"
#include "vekudfs/quote.h"

namespace vektool {

namespace {

struct MountArguments {
    std::string outputDir;
    std::string mountPoint;
    // Taken from the library's own options, so that the default shown in the help and the one the
    // library uses cannot drift apart.
    std::string imageName = vekudfs::MountOptions().imageName;
    bool foreground = false;
    bool share = false;
    bool trustFolder = false;
};

struct UnmountArguments {
    std::string mountPoint;
};

int RunMount(const MountArguments& args) {
    vekudfs::MountOptions options;
    options.imageName = args.imageName;
    options.share = args.share;
    options.trustFolder = args.trustFolder;
    // Ctrl-C in the foreground, or a kill of the background server, ends serving and unmounts
    // instead of leaving a mount point whose file system is gone.
    options.handleSignals = true;
    // Every check is made, and the disc mounted, while the terminal still hears the errors.
    std::optional<vekudfs::MountedDisc> mounted;
    // The disc is constructed inside the try block but has to live until serving ends, hence the
    // optional declared outside it.
    try {
        mounted.emplace(args.outputDir, args.mountPoint, options);
    } catch (const vekudfs::Error& error) {
        // Only a refusal to trust the folder has an option worth naming here. Any other error is
        // rethrown unchanged for the caller to report.
        if (error.GetKind() != vekudfs::Error::Kind::Untrusted)
            throw;
        PrintError(std::string(error.what()) + " (--trust-folder)");
        return kExitFailure;
    }
    vekudfs::MountedDisc& mount = *mounted;
    // The size is told in bytes and in whole sectors; with sectors of 2048 bytes, 1,048,576 bytes
    // would be 512 sectors.
    std::cout << "Mounted:       " << mount.ImagePath() << " (" << FormatBytes(mount.ImageSize()) << ", "
              << FormatCount(mount.ImageSize() / vekudfs::kSectorSize) << " sectors), read-only\n";
    // The mount is asked, not the --share argument, because the permissions of the sources limit
    // who is let in.
    if (mount.Shared())
        std::cout << "Shared:        " << mount.SharedWith() << "\n";
    // This form is only for the messages; the disc was mounted with the path as it was given.
    const std::string mountPoint = vekudfs::Printable(mount.MountPoint());
    std::cout << (args.foreground ? "Serving until 'vekudfs unmount " + mountPoint + "' or Ctrl-C\n"
                                  : "Unmount with: vekudfs unmount " + mountPoint + "\n")
              << std::flush;
    // Empties the C output buffers before the process may go to the background. Text still in a
    // buffer at a fork is copied along with it and could come out twice, once from each process.
    std::fflush(nullptr);
    // Has to come after the announcement, while there is still a terminal to print it on, and
    // before Serve, which holds the process until the disc is unmounted or a signal ends it.
    if (!args.foreground)
        mount.Daemonize();
    mount.Serve();
    // In the foreground this status reports that the disc was served and unmounted, not merely
    // that it was mounted.
    return kExitSuccess;
}

// Works from the mount point alone, without contacting the serving process, which ends by itself
// after the unmount. A refusal leaves as an exception, so success is returned only when
// UnmountDisc came back normally.
int RunUnmount(const UnmountArguments& args) {
    vekudfs::UnmountDisc(args.mountPoint);
    return kExitSuccess;
}

}  // namespace

Command AddMountCommand(CLI::App& tool) {
    // std::function requires a copyable target, which a captured shared_ptr is and a unique_ptr
    // would not be.
    auto args = std::make_shared<MountArguments>();
    CLI::App* sub = tool.add_subcommand("mount", "Serve a built disc as one read-only image file (FUSE)");
    sub->add_option("OUTDIR", args->outputDir, "Folder the disc was built into (udfs.bin, udfs.map)")
        ->required()
        ->type_name("");
    sub->add_option("MOUNTPOINT", args->mountPoint, "Empty folder to show the image in")->required()->type_name("");
    // capture_default_str() records the field's value at this moment for the help, so the default
    // has to be in place already, as the member's initializer sees to.
    sub->add_option("-n,--name", args->imageName, "Name of the image file")
        ->type_name("NAME")
        ->capture_default_str();
    sub->add_flag("-f,--foreground", args->foreground, "Serve in the foreground until unmounted or Ctrl-C");
    sub->add_flag("--share", args->share, "Let other users read the image, as far as the sources let them");
    sub->add_flag("--trust-folder", args->trustFolder, "Mount OUTDIR even when another user owns it");
    sub->footer(
        "Shows the disc built into OUTDIR as one read-only file, MOUNTPOINT/disc.iso, with\n"
        "exactly the bytes 'vekudfs export' would write (byte = sector x " +
        std::to_string(vekudfs::kSectorSize) +
        "), read on\n"
        "demand from udfs.bin and the source files: nothing is copied. Any program that\n"
        "opens an image file can use it: UDF readers, players, burning programs.\n"
        "Before mounting, the sources are checked (a file changed or gone since the build is\n"
        "named and nothing is mounted), MOUNTPOINT must be an existing, empty folder with\n"
        "nothing mounted on it, neither OUTDIR nor a folder of the sources nor one that holds\n"
        "them, and FUSE must be there (/dev/fuse, and fusermount3 for users other than root).\n"
        "Without --foreground the command returns once the disc is mounted and a background\n"
        "process serves it until 'vekudfs unmount MOUNTPOINT'. A source changed after\n"
        "mounting is not served: reads of its sectors fail with an I/O error, and the server\n"
        "names the file once (on standard error with --foreground, else in the system log).\n"
        "\n"
        "Only the user who mounts can open the image, unless --share lets other users in\n"
        "(FUSE allow_other). Even then the image is no more readable than its least readable\n"
        "source: others may read it only if they may read udfs.bin and every source file, the\n"
        "mounting user's group only if each of them is readable by that group or by others.\n"
        "For users other than root, /etc/fuse.conf must have the line user_allow_other.\n"
        "\n"
        "The registration says which files the disc is read from, so an OUTDIR or udfs.map that\n"
        "belongs to another user (root included) is refused unless --trust-folder says it is\n"
        "trusted.\n"
        "\n"
        "Exit status: 0 mounted (with --foreground: served and unmounted), 1 failed, 2 wrong usage.\n"
        "Example: vekudfs mount movie/_vek /mnt/movie && vekudfs unmount /mnt/movie");
    return Command{sub, [args] { return RunMount(*args); }};
}

Command AddUnmountCommand(CLI::App& tool) {
    // A record of its own: both subcommands are registered on the same parser, and the mount point
    // of one must not show up in the other.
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
    // As with mount, the arguments are read only when the closure runs, after parsing has filled
    // them in.
    return Command{sub, [args] { return RunUnmount(*args); }};
}

}  // namespace vektool
