#pragma once

namespace vektool {

// Runs the vekudfs tool on a command line (argv[0] is the program name) and
// returns the process's exit status.
int RunTool(int argc, const char* const* argv);

}  // namespace vektool
