// The mount commands of a vekudfs built without the mount layer (no libfuse3,
// or a system without FUSE): each one takes any words and only says that it
// is not there, and why.
#include "mount_command.h"

#include <string>

#include "console.h"

namespace vektool {

// Why, as the build says it ("this vekudfs was built without FUSE").
#ifndef VEKUDFS_NO_MOUNT_REASON
#define VEKUDFS_NO_MOUNT_REASON "this vekudfs was built without FUSE"
#endif

namespace {

Command AddUnavailableCommand(CLI::App& tool, const std::string& name) {
    CLI::App* sub = tool.add_subcommand(name, std::string("Not available: ") + VEKUDFS_NO_MOUNT_REASON);
    sub->allow_extras();
    return Command{sub, [name] {
                       PrintError(std::string(VEKUDFS_NO_MOUNT_REASON) + "; " + name + " is not available");
                       return static_cast<int>(kExitUsage);
                   }};
}

}  // namespace

Command AddMountCommand(CLI::App& tool) {
    return AddUnavailableCommand(tool, "mount");
}

Command AddUnmountCommand(CLI::App& tool) {
    return AddUnavailableCommand(tool, "unmount");
}

}  // namespace vektool
