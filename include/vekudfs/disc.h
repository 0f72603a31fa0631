#pragma once

// The whole job of a virtual DVD from another program, in libvekdisc: lay a
// folder out as a disc (or read a layout file), build it into an output
// folder (udfs.bin and the registration udfs.map), read its sectors back,
// export it as one flat image file, verify it against its sources, and mount
// it as one read-only file where the build has FUSE. The vekudfs tool does
// all of its work through this header.
//
//   vekudfs::DiscLayout layout = vekudfs::DiscLayout::FromFolder("movie", {});
//   vekudfs::BuildOptions build;
//   build.outputFolder = "out";
//   vekudfs::BuildDisc(layout, build);
//   vekudfs::ExportDisc("out", "movie.iso", {});
//
// Every failure is a vekudfs::Error, whose text says what failed, the path or
// name concerned and what to do. No call prints anything, but the listing of
// data blocks a build is asked to write to standard output.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(VEKDISC_STATIC)
#define VEKDISC_API
#elif defined(_WIN32)
#if defined(VEKDISC_BUILDING)
#define VEKDISC_API __declspec(dllexport)
#else
#define VEKDISC_API __declspec(dllimport)
#endif
#else
#define VEKDISC_API __attribute__((visibility("default")))
#endif

struct ErrorEntry;

namespace vekudfs {

// The one failure type of every call below.
class VEKDISC_API Error : public std::runtime_error {
public:
    enum class Kind {
        Failed,           // the job could not be done: the text says why
        InvalidArgument,  // a medium text, an image name, a target that is no regular file
        BadRegistration,  // a registration that is void, unreadable or malformed
        Io,               // a host call failed
        TargetExists,     // the export target exists and replacing it was not asked for
        ProtectedTarget,  // the export target is udfs.bin, the registration or a source file
        SourcesChanged,   // a source file changed or vanished since the build
        NoSpace,          // the target's file system ran out of room
        Busy,             // another build holds the output folder, or the mount point is in use
        Untrusted,        // the output folder or its registration belongs to another user
        Unavailable,      // not part of this build of the library (mount without FUSE)
    };

    // messages: the first is what(); a failed build has one for each thing that went wrong.
    Error(Kind kind, std::vector<std::string> messages);
    Error(Kind kind, const std::string& message);
    ~Error() override;

    Kind GetKind() const noexcept { return kind_; }
    // Every message, in order, what() first. A message may have more lines:
    // the offenders it names.
    const std::vector<std::string>& Messages() const noexcept { return messages_; }
    // The exit status a command-line program gives for it: 2 for a part this
    // build lacks (as for a wrong command line), else 1.
    int ExitStatus() const noexcept { return kind_ == Kind::Unavailable ? 2 : 1; }

private:
    Kind kind_;
    std::vector<std::string> messages_;
};

// Called with each warning as it arises: what the disc or the build goes
// without, in words for a user.
using WarningHandler = std::function<void(const std::string& warning)>;
// Called with bytes done and total bytes, first with 0 and last with done == total.
using ProgressHandler = std::function<void(uint64_t done, uint64_t total)>;

// ---- Laying a disc out ----

// The medium text made to the contents' size: the smallest even number of
// sectors that holds them, on one layer.
inline constexpr const char* kFitMedium = "fit";
// The path that stands for standard input (a layout file) or standard
// output (the listing, a layout file written, an image exported).
inline constexpr const char* kStandardStream = "-";

struct LayoutOptions {
    // "dvd+r", "dvd-r", "dvd+r-dl", "dvd-r-dl" (any case), sector counts "L"
    // or "L,L", or kFitMedium; empty: the smallest medium the disc fits on
    // (from a layout file: the medium it names).
    std::string medium;
    std::string volumeName;     // empty: the folder's name, or the layout file's
    std::string volumeSetName;  // empty: the volume name, or the layout file's
    // A folder: follow symbolic links instead of leaving them out.
    bool followSymlinks = false;
    // A folder: leave out what matches these shell patterns (CheckExcludePattern).
    std::vector<std::string> excludePatterns;
    // A folder: the build's output folder, left out of the tree; empty: FOLDER/_vek.
    std::string outputFolder;
    // A folder: other files the caller writes (a trace, a listing), left out of the tree.
    std::vector<std::string> skipFiles;
    // The layout file this layout will be saved to: refused at once when it
    // is a symbolic link to a file, and left out of the tree.
    std::string saveTo;
};

// The figures of a laid-out disc.
struct LayoutSummary {
    uint64_t files = 0;
    uint64_t folders = 0;    // below the root
    std::string mediumName;  // the medium's text ("dvd+r", "1000,1000", "fit")
    // How the medium is shown: "DVD+R DL", "custom (L0 + L1 sectors)", "fitted to the contents".
    std::string mediumDisplayName;
    uint64_t mediumSectors = 0;  // the disc's size once built
    uint64_t sectorsNeeded = 0;  // every sector the contents need, on the chosen medium
    bool dualLayer = false;
    uint64_t layerChangeSector = 0;  // two layers: the first sector of layer 1
    // From a folder: what excludePatterns left out.
    uint64_t excludedFiles = 0;
    uint64_t excludedFolders = 0;
    std::string excluded;  // "3 files and 1 folder"
    std::vector<std::string> warnings;
};

// A disc's layout: its elements, data blocks, layers and medium.
class VEKDISC_API DiscLayout {
public:
    // Walks folder. Throws Error for a folder or an option that cannot be
    // used, and for a disc that fits no medium (or not the one asked for),
    // saying by how much.
    static DiscLayout FromFolder(const std::string& folder, const LayoutOptions& options = {});
    // Reads a layout file (kStandardStream: standard input); the folder
    // options do not apply.
    static DiscLayout FromFile(const std::string& layoutFile, const LayoutOptions& options = {});

    DiscLayout(DiscLayout&&) noexcept;
    DiscLayout& operator=(DiscLayout&&) noexcept;
    ~DiscLayout();

    const LayoutSummary& Summary() const;
    // The layout file's text (JSON).
    std::string Text() const;
    // Writes the layout file: replaced only by a whole new one; a symbolic
    // link to a file is refused; kStandardStream writes standard output.
    void Save(const std::string& path) const;

    // What the library's own calls reach the layout through.
    struct Impl;
    Impl& Internals() const { return *impl_; }

private:
    explicit DiscLayout(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// An empty text for a usable medium text, else what is wrong with it.
VEKDISC_API std::string CheckMedium(const std::string& text);
// An empty text for a usable exclusion pattern, else what is wrong with it.
VEKDISC_API std::string CheckExcludePattern(const std::string& pattern);

// ---- Building it ----

struct BuildOptions {
    // The folder for udfs.bin and udfs.map, made when missing; empty: the
    // source folder's _vek.
    std::string outputFolder;
    // A trace of every record written; empty: none.
    std::string traceFile;
    // The listing of data blocks: a file, kStandardStream, or empty: discarded.
    std::string listing;
    // Seconds since 1970 (UTC) recorded in place of the clock.
    std::optional<int64_t> fixedTime;
    WarningHandler warning;
};

struct LayerUse {
    uint64_t used = 0;
    uint64_t capacity = 0;
};

struct BuildResult {
    std::string mediumDisplayName;
    uint64_t discSectors = 0;
    uint64_t files = 0;
    uint64_t folders = 0;          // below the root
    std::vector<LayerUse> layers;  // one, or two on a dual-layer medium
    // Two layers: the first sector of layer 1, and the path below the root of
    // the first file on it (empty when layer 1 holds none).
    uint64_t layerChangeSector = 0;
    std::string firstFileOnLayer1;
    std::string outputFolder;  // absolute
    std::string imagePath;
    std::string registrationPath;
    // A medium fitted to the contents: the size of the exported image; else 0.
    uint64_t exportedBytes = 0;
};

// The checks made on an output folder before any layout work: it is a folder
// that can be written or can be made, and one inside the source folder holds
// nothing but a disc (and the trace and listing of options). Throws Error.
VEKDISC_API void CheckOutputFolder(const std::string& sourceFolder, const BuildOptions& options);

// Builds layout into options.outputFolder (checked as CheckOutputFolder does
// for a layout of a folder). Throws Error, with every message of a failed
// build, and leaves no registration behind; warnings go to options.warning
// as they arise.
VEKDISC_API BuildResult BuildDisc(DiscLayout& layout, const BuildOptions& options);

// ---- Reading a built disc ----

// The bytes of a built disc as a flat image holds them (byte = sector x 2048).
class VEKDISC_API DiscImage {
public:
    // Opens outputFolder's registration and checks that every source is as
    // the build saw it. trustFolder: read a folder of another user.
    static DiscImage Open(const std::string& outputFolder, bool trustFolder = false);
    DiscImage(DiscImage&&) noexcept;
    DiscImage& operator=(DiscImage&&) noexcept;
    ~DiscImage();

    uint64_t Size() const;  // bytes
    // Copies up to length bytes from offset; fewer only at the end of the disc.
    size_t Read(uint64_t offset, void* buffer, size_t length) const;

private:
    struct Impl;
    explicit DiscImage(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// ---- Exporting it ----

struct ExportOptions {
    bool force = false;        // replace an existing image
    bool syncToDisk = true;    // the image reaches the disk before it takes its name
    bool trustFolder = false;  // read a folder of another user
    ProgressHandler progress;
    // Called with every byte of the image, in order (for a checksum).
    std::function<void(const char* data, size_t length)> observe;
};

struct ExportResult {
    bool examined = false;  // the figures below are known
    bool stream = false;    // written as a stream (a pipe, a device)
    uint64_t bytes = 0;
    uint64_t storedBytes = 0;  // what the image holds on disk; the rest is sparse
};

// Writes the disc built into outputFolder as imagePath.
VEKDISC_API ExportResult ExportDisc(const std::string& outputFolder, const std::string& imagePath,
                                    const ExportOptions& options = {});
// Writes it, in order, to standard output; refused when that is a terminal.
VEKDISC_API void ExportDiscToStandardOutput(const std::string& outputFolder, const ExportOptions& options = {});

// ---- Verifying it ----

struct VerifyProblem {
    std::string path;  // below the disc's root, or "udfs.bin"; may be empty
    std::string what;
};

struct VerifyReport {
    uint64_t files = 0;  // read back through a UDF reader
    uint64_t folders = 0;
    uint64_t bytes = 0;
    bool dvdVideo = false;  // the VIDEO_TS files were also read as a player reads them
    uint64_t videoFiles = 0;
    uint64_t titleSets = 0;
    uint64_t videoBytes = 0;
    std::string dvdReadSkipped;  // why they were not, on a DVD-Video disc
    // The reader the VIDEO_TS checks went through: "libdvdread", or
    // "libudfread" where libdvdread cannot read the disc (Windows); empty
    // when they were not made.
    std::string videoReader;
    std::vector<VerifyProblem> problems;
};

struct VerifyOptions {
    ProgressHandler progress;
};

// Reads the disc built into outputFolder back as readers do and compares
// every file with its source. A fault of the disc is a problem of the
// report; Error only when the disc cannot be read at all.
VEKDISC_API VerifyReport VerifyDisc(const std::string& outputFolder, const VerifyOptions& options = {});

// ---- Mounting it ----

// Whether this build mounts discs; when not, why ("this vekudfs was built
// without FUSE").
VEKDISC_API bool MountAvailable();
VEKDISC_API std::string MountUnavailableReason();

struct MountOptions {
    std::string imageName = "disc.iso";
    bool share = false;          // let other users read it, as far as the sources let them
    bool trustFolder = false;    // mount a folder of another user
    bool handleSignals = false;  // SIGINT, SIGTERM and SIGHUP end Serve, which then unmounts
};

// A disc mounted as one read-only image file. Throws Error (Unavailable
// without FUSE).
class VEKDISC_API MountedDisc {
public:
    MountedDisc(const std::string& outputFolder, const std::string& mountPoint, const MountOptions& options = {});
    ~MountedDisc();  // unmounts when still mounted
    MountedDisc(const MountedDisc&) = delete;
    MountedDisc& operator=(const MountedDisc&) = delete;

    std::string MountPoint() const;  // absolute
    std::string ImagePath() const;
    uint64_t ImageSize() const;
    bool Shared() const;
    // Whom a shared image is readable by: "with everyone", "with group 'g'
    // only: others may not read 'f'", ...
    std::string SharedWith() const;

    // Goes into the background: the calling process exits with status 0.
    void Daemonize();
    // Serves until unmounted.
    void Serve();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

VEKDISC_API void UnmountDisc(const std::string& mountPoint);

// ---- How the messages show figures ----

// 2295104 -> "2,295,104".
VEKDISC_API std::string FormatCount(uint64_t value);
// "512 bytes", "4.4 MiB", "4.38 GiB".
VEKDISC_API std::string FormatBytes(uint64_t bytes);

// Sectors [first, first + count) of a disc that hold something.
struct SectorRun {
    uint64_t first = 0;
    uint64_t count = 0;
};
// The sectors of runs on each layer of a disc of discSectors sectors: one
// layer, or two halves, the second starting at discSectors / 2.
VEKDISC_API std::vector<LayerUse> CountLayerUse(const std::vector<SectorRun>& runs, uint64_t discSectors,
                                                bool dualLayer);

// An error-queue entry of the builder (vekudfs/error_queue.h) as a line for a
// user: what failed, the path or name, and what to do about it.
VEKDISC_API std::string DescribeQueueEntry(const ErrorEntry& entry);

}  // namespace vekudfs
