#pragma once

#include "command.h"

namespace vektool {

// vekudfs verify OUTDIR: reads a built disc back as readers and players do
// and compares every file with its source.
Command AddVerifyCommand(CLI::App& tool);

}  // namespace vektool
