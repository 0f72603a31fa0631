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
//   3. an existing target must be a regular file, not a symbolic link
//      (InvalidArgument: the image would replace the link, not the file it
//      points to), and is only replaced with force (TargetExists).
// The image is written to a temporary file beside the target (".<name>.partial-...")
// and renamed onto the target only when complete and synced: an existing target
// stays untouched until then, and a failure (no room, a read error, an exception
// from the progress callback) removes the partial file and says so. The image
// is created no more readable than the least readable file the disc is read
// from (media/file_access.h), as the umask allows.
//
// While copying, each file is checked again once its bytes are copied (size
// and modification time, of the file held open and of the one at its path): a
// file rewritten or replaced meanwhile fails the export (SourcesChanged)
// instead of giving an image that matches neither version.
//
// A target that is a FIFO or a character device (also through a symbolic
// link, as /dev/stdout) is a stream: it is opened as it is and written in
// order, every byte, with no seek, no temporary file and no rename, so a
// failure there leaves the bytes already written (the message says the image
// is incomplete). A terminal is refused.

#include "media/registration.h"
#include "platform/platform.h"

#include <cstddef>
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
    // Called with every byte of the image, in order, as it is written (for a
    // checksum). The export then reads and writes through one buffer, on the
    // caller's thread.
    std::function<void(const char* data, size_t length)> observe;
    // ExportOutputFolder: read a registration of another user's folder (see OpenRegistration).
    bool trustFolder = false;
};

// Exports the disc. Throws MediaError as described above, or Io / NoSpace for
// a failure while writing (the partial image is gone by then).
void ExportImage(const Registration& registration, const std::string& imagePath,
                 const ExportOptions& options = {});

// Writes the image in order to fd, already open for writing (standard
// output), as to a stream; name is for the messages. A terminal is refused.
void ExportImageToStream(const Registration& registration, vekplatform::NativeHandle fd, const std::string& name,
                         const ExportOptions& options = {});

// Opens outputDir's registration (OpenRegistration, with options.trustFolder)
// and exports that disc; the registration and the folder's lock file are protected too.
void ExportOutputFolder(const std::string& outputDir, const std::string& imagePath, ExportOptions options = {});
void ExportOutputFolderToStream(const std::string& outputDir, vekplatform::NativeHandle fd, const std::string& name,
                                ExportOptions options = {});

}  // namespace vekmedia
