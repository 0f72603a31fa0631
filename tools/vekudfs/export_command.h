#pragma once

#include "command.h"

namespace vektool {

// vekudfs export OUTDIR IMAGE [--force] [--quiet]: writes the disc built into
// OUTDIR as one flat image file.
Command AddExportCommand(CLI::App& tool);

}  // namespace vektool
