#pragma once

#include "command.h"

namespace vektool {

// vekudfs build SOURCE_DIR | --layout FILE [options]: makes the disc's
// udfs.bin and its registration udfs.map in the output folder.
Command AddBuildCommand(CLI::App& tool);

}  // namespace vektool
