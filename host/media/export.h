#pragma once

// Writes a registered disc as one flat image file: byte = sector x 2048 +
// offset, exactly the bytes DiscReader serves.
//
// The image is sparse: the file is sized with ftruncate and only data are
// written, so sectors no piece covers, holes of the source files and all-zero
// blocks of "udfs.bin" stay holes. Source data are copied with
// copy_file_range where the file systems allow it (the kernel may then share
// blocks instead of copying), otherwise with pread/pwrite, skipping zero blocks.
// An image that is synced has its writeback started as it is written, so that
// the disc writes overlap the copying instead of all waiting for the fsync. A
// disc of many files is copied by a few threads (the progress callback is
// still called on the caller's thread only).
//
// Safety, in this order, before anything is written:
//   1. every source file is unchanged since the build (MediaError SourcesChanged, naming them all);
//   2. the target is none of the files the disc reads nor a protected path,
//      compared by device and inode, so also through symbolic and hard links (ProtectedTarget);
//   3. an existing target must be a regular file (InvalidArgument) and is only
//      replaced with force (TargetExists).
// The image is written to a temporary file beside the target (".<name>.partial-...")
// and renamed onto the target only when complete and synced: an existing target
// stays untouched until then, and a failure (no room, a read error, an exception
// from the progress callback) removes the partial file and says so. A target
// that is a symbolic link is replaced by the image, not written through.

#include "media/registration.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vekmedia {

struct ExportOptions {
    // Replace an existing target.
    bool force = false;
    // fsync the image before it takes the target's name (off only for measurements).
    bool syncToDisk = true;
    // Called with bytes done and total bytes as the export advances, first with
    // 0 and last with done == total; holes count as done when passed.
    std::function<void(uint64_t done, uint64_t total)> progress;
    // Further files the target must not be (the registration, for instance).
    std::vector<std::string> protectedPaths;
};

// Exports the disc. Throws MediaError as described above, or Io / NoSpace for
// a failure while writing (the partial image is gone by then).
void ExportImage(const Registration& registration, const std::string& imagePath,
                 const ExportOptions& options = {});

// Loads outputDir/udfs.map and exports that disc; the registration file is protected too.
void ExportOutputFolder(const std::string& outputDir, const std::string& imagePath, ExportOptions options = {});

}  // namespace vekmedia
