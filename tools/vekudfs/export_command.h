#pragma once

#include "command.h"

// vekudfs export OUTDIR IMAGE [--force] [--quiet]: writes the disc built into
// OUTDIR as one flat image file.
Command AddExportCommand(CLI::App& tool);
