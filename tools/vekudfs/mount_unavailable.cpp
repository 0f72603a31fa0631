// The mount commands of a vekudfs built without the mount layer (no libfuse3):
// each one takes any words and only says that it is not there.
#include "mount_command.h"

#include <string>

#include "console.h"

namespace {

Command AddUnavailableCommand(CLI::App& tool, const std::string& name) {
    CLI::App* sub = tool.add_subcommand(name, "Not available: this vekudfs was built without FUSE");
    sub->allow_extras();
    return Command{sub, [name] {
                       PrintError("this vekudfs was built without FUSE; " + name + " is not available");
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
