#pragma once

#include "command.h"

namespace vektool {

// vekudfs layout SOURCE_DIR [options]: prints the layout `build` would make,
// as a layout file that `build --layout` reads.
Command AddLayoutCommand(CLI::App& tool);

}  // namespace vektool
