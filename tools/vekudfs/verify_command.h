#pragma once

#include "command.h"

// vekudfs verify OUTDIR: reads a built disc back as readers and players do
// and compares every file with its source.
Command AddVerifyCommand(CLI::App& tool);
