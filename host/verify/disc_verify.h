#pragma once

// Reads a built disc the way readers and players will and compares every
// file with its source, without writing an image.
//
// The disc's sectors come from a DiscReader (udfs.bin, the source files and
// zeros, as export writes them). They are handed to libudfread, which walks
// every folder and reads every file back whole; each file's bytes are
// compared with its source file read directly, the source found by the
// file's path below the source folder. A disc whose root holds VIDEO_TS is
// then also opened by libdvdread, as DVD playback software opens it: every
// VIDEO_TS file must be found with its size and read back as its source, a
// title set's VOB parts (VTS_nn_1.VOB onward) as one run of sectors.
//
// A fault of the disc does not stop the check: it is noted as a problem and
// the next file is taken, so the report names every file that differs, is
// missing or cannot be read.

#include "media/registration.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vekverify {

struct VerifyProblem {
    std::string path;  // below the disc's root ("docs/a.txt"), or "udfs.bin"
    std::string what;  // "differs from its source '/src/docs/a.txt' at byte 5000", ...
};

struct VerifyReport {
    // Checked through libudfread.
    uint64_t files = 0;
    uint64_t folders = 0;  // below the root
    uint64_t bytes = 0;
    // Checked through videoReader, on a disc whose root holds VIDEO_TS.
    bool dvdVideo = false;
    uint64_t videoFiles = 0;  // every IFO, BUP and VOB file found and read
    uint64_t titleSets = 0;   // title sets whose VOB parts were read as one run
    uint64_t videoBytes = 0;
    // Why libdvdread did not read the disc; empty when it did (or it is no DVD-Video disc).
    std::string dvdReadSkipped;
    // What the VIDEO_TS checks went through: "libdvdread", or "libudfread"
    // where libdvdread cannot read the disc (Windows); empty when they were
    // not made.
    std::string videoReader;
    std::vector<VerifyProblem> problems;  // in the order found
};

struct VerifyOptions {
    // Called with bytes done and total bytes as the check advances, first
    // with 0 and last with done == total.
    std::function<void(uint64_t done, uint64_t total)> progress;
};

// Loads outputDir/udfs.map and checks that disc. Throws MediaError when the
// registration cannot be loaded or lists no source folder; every fault of the
// disc or its sources is a problem of the report.
//
// libdvdread reads a byte stream only through libdvdcss; where that is
// missing, it reads the disc as an image file, served for the check by a
// FUSE mount of the disc in a temporary folder (mount/disc_mount.h). Without
// FUSE, or with sources changed since the build, it does not read the disc at
// all, and dvdReadSkipped says why. On Windows, which has no FUSE, the same
// VIDEO_TS checks are then made through libudfread (videoReader says so):
// each file opened by its path, and each title's VOB parts read as one run
// from where libudfread places the first.
VerifyReport VerifyOutputFolder(const std::string& outputDir, const VerifyOptions& options = {});

// A host name as a UDF reader shows the disc's name for it: a name that is
// valid UTF-8 unchanged, any other name byte by byte as the characters
// U+0000 to U+00FF, in UTF-8 (the disc keeps such a name as its bytes).
std::string ReaderName(const std::string& hostName);

}  // namespace vekverify
