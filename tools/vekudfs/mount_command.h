#pragma once

#include "command.h"

namespace vektool {

// vekudfs mount OUTDIR MOUNTPOINT [--name disc.iso] [--foreground] [--share]:
// serves the disc built into OUTDIR as one read-only image file below
// MOUNTPOINT, for the mounting user or, shared, for others too.
Command AddMountCommand(CLI::App& tool);

// vekudfs unmount MOUNTPOINT: takes a mounted disc down again.
Command AddUnmountCommand(CLI::App& tool);

}  // namespace vektool
