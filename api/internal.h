#pragma once

// What the parts of the API library share: the layout behind a
// vekudfs::DiscLayout, and the translation of the host layers' failures into
// vekudfs::Error.

#include <string>

#include "disc_layout.h"
#include "vekudfs/disc.h"

struct vekudfs::DiscLayout::Impl {
    vekapi::DiscLayout disc;
    LayoutSummary summary;
    // Where it came from: a folder as given, or a layout file (kStandardStream: standard input).
    std::string sourceFolder;
    std::string layoutFile;
};

namespace vekapi {

// Runs job and rethrows whatever a host layer throws as a vekudfs::Error with
// the same text and the kind it maps to.
template <typename Job>
auto Translated(Job&& job) -> decltype(job());

// The current exception as a vekudfs::Error; call only from a catch block.
[[noreturn]] void RethrowAsError();

template <typename Job>
auto Translated(Job&& job) -> decltype(job()) {
    try {
        return job();
    } catch (...) {
        RethrowAsError();
    }
}

// A path as the library reports it (every "\" for a "/") shown as the host path it was.
std::string HostPathForDisplay(std::string_view reported);

}  // namespace vekapi
