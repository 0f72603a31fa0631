#pragma once

#include <string>
#include <string_view>

#include "vekudfs/error_queue.h"

namespace vektool {

// What the tool says on standard error. A message starts with "vekudfs:
// error: " or "vekudfs: warning: "; the lines after its first (a list of
// offenders) are printed indented beneath it.
void PrintError(std::string_view message);
void PrintWarning(std::string_view message);

// A path as the library reports it (every "/" turned into "\") shown as the
// host path it was.
std::string HostPathForDisplay(std::string_view reported);

// One error-queue entry of a failed build as a line for the user: what
// failed, the path or name concerned, and what to do about it.
std::string DescribeQueueEntry(const ErrorEntry& entry);

// Prints every entry of the error queue as an error and empties the queue;
// returns how many there were.
int ReportErrorQueue();

}  // namespace vektool
