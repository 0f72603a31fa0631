#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace vekapi {

// The files a command writes where the user names them (the trace, the
// listing, a layout file) are never created or replaced through a symbolic
// link: a link there may have been put by someone else, and its target is
// then overwritten with the rights of whoever runs vekudfs. A link that leads
// to something other than a regular file (a terminal, a pipe, /dev/null) is
// written through, as it leaves no file behind.

// Throws std::runtime_error, naming the link and where it leads, when path
// is a symbolic link to a regular file or to nothing. what: "trace file" ...
void RefuseLinkToAFile(const std::string& path, const std::string& what);

// Opens path into file for writing, created or emptied, but never through a
// symbolic link to a regular file or to nothing: that gives the error ELOOP.
// Through a link to anything else, opens it in place. Returns 0 or the error.
int OpenOutputFile(const std::string& path, uint32_t permissions, vekplatform::File& file);

}  // namespace vekapi
