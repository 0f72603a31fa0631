#pragma once

#include <string>
#include <string_view>

#include "vekudfs/disc.h"
#include "vekudfs/error_queue.h"

namespace vektool {

// What the tool says on standard error. A message starts with "vekudfs:
// error: " or "vekudfs: warning: "; the lines after its first (a list of
// offenders) are printed indented beneath it.
void PrintError(std::string_view message);
void PrintWarning(std::string_view message);

// One error-queue entry of a failed build as a line for the user: what
// failed, the path or name concerned, and what to do about it.
using vekudfs::DescribeQueueEntry;

// Prints every entry of the error queue as an error and empties the queue;
// returns how many there were.
int ReportErrorQueue();

}  // namespace vektool
