// The verify command of a vekudfs built without the verify layer (its readers
// have no build for the system): it takes any words and only says that it is
// not there.
#include "verify_command.h"

#include "console.h"

namespace vektool {

Command AddVerifyCommand(CLI::App& tool) {
    CLI::App* sub = tool.add_subcommand("verify", "Not available in this build");
    sub->allow_extras();
    return Command{sub, [] {
                       PrintError("verify is not available in this build");
                       return static_cast<int>(kExitUsage);
                   }};
}

}  // namespace vektool
