#pragma once

// One build of a disc into an output folder, as a transaction: the folder is
// locked, the older registration discarded and the older image released,
// CBuildUdfImage::Build writes udfs.bin, the sources are checked against what
// the builder examined, and udfs.map is saved (to a temporary name, renamed
// into place). A build that fails anywhere leaves no registration in the
// folder, neither a new one nor the older one.
//
//   vekmedia::Medium medium(vekmedia::ParseMedium("dvd+r"));
//   vekmedia::BuildSessionResult result = vekmedia::RunBuildSession(layout, outDir, medium);
//   if (!result.built) ... print result.errors ...
//   const vekmedia::Registration& registration = *result.registration;
//
// The builder prints its listing of data blocks on standard output while it
// runs; the session itself prints nothing.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "layout/layout.h"
#include "media/medium.h"
#include "media/registration.h"
#include "vekudfs/error_queue.h"

namespace vekmedia {

struct BuildSessionOptions {
    // The builder's trace of every record written; empty: no trace. An older
    // file of that name goes first, so that a trace there afterwards is this
    // build's.
    std::string traceFile;
    // Seconds since 1970 recorded in place of the clock (CBuildUdfImage::SetFixedTime).
    std::optional<int64_t> fixedTime;
    // Each source file's modification time as the folder walk that made the
    // layout examined it, at index element - 1, its size the layout's
    // (FolderLayout::modificationTimes); kept as it is until the session
    // returns. Empty (a layout read from a file): every source file is
    // examined when the session starts.
    std::span<const int64_t> walkedModificationTimes;
    // Each source file's attributes as that walk examined them
    // (FolderLayout::attributes), kept as they are until the session returns:
    // the builder records them without examining the files again, and
    // walkedModificationTimes must be given with them. Empty: the builder
    // examines every source file itself.
    std::span<const veklayout::WalkedAttributes> walkedAttributes;
    // The text of an entry the builder left in the error queue; empty: "the
    // build failed with error CODE (TEXT)".
    std::function<std::string(const ErrorEntry&)> describeLibraryError;
};

struct BuildSessionResult {
    // The disc was built and its registration saved.
    bool built = false;
    // When built: the registration saved, the medium's own (valid while the
    // medium lives and builds nothing else).
    const Registration* registration = nullptr;
    // When built: what the build went without ("the trace file ... could not
    // be created").
    std::vector<std::string> warnings;
    // When not built: every message, in order, the last saying that nothing
    // was registered where the builder failed or a source changed.
    std::vector<std::string> errors;
};

// Builds layout into outputDir (a folder that exists; absolute, as the
// registration names it) on medium. The layout takes the positions the
// builder reports. The error queue is emptied before the builder runs, and
// the session takes the builder's entries from it.
//
// Fails (errors) when another build or a reader holds the folder (the older
// registration then stays), when the builder fails (the queue's entries), when
// a source file changed from before the build to its stamp in the
// registration, or when the registration is unusable or cannot be saved.
BuildSessionResult RunBuildSession(veklayout::Layout& layout, const std::string& outputDir, Medium& medium,
                                   const BuildSessionOptions& options = {});

}  // namespace vekmedia
