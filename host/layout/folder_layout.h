#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "layout/layout.h"

namespace vekplatform {
struct FileStatus;
}

namespace veklayout {

// Making a Layout from a folder, and placing a layout on a medium.
//
//     FolderLayoutOptions options;
//     options.layer0Sectors = 2295104;                   // a single-layer medium
//     FolderLayout made = MakeFolderLayout("/discs/movie", options);   // throws LayoutError
//     for (const std::string& warning : made.warnings) ...
//     builder.Build(made.layout, outputFolder, &medium, traceFile);
//
// What the folder becomes:
// - element 1 is the root with the folder (absolute) as its source path and
//   its name as the element's name; every directory and regular file below
//   becomes an element, numbered in walk order, children in byte order of
//   their names;
// - element 2 is the file-system element, sized from the tree so that every
//   file entry and directory fits with a small margin, and it is data block 2;
// - a VIDEO_TS folder at the top lists its files in DVD-Video order
//   (VIDEO_TS.IFO, .VOB, .BUP, then per title set nn: VTS_nn_0.IFO,
//   VTS_nn_0.VOB, VTS_nn_1.VOB ... VTS_nn_9.VOB, VTS_nn_0.BUP; other entries
//   after, in byte order), and its files are the first data on the disc;
//   the other files follow in walk order;
// - each element's layer is chosen by AssignLayers (below).
// Skipped: the output folder and the files the build writes (options), what
// the exclude patterns match (counted), and, with a warning, symbolic links
// (unless followed), devices, sockets and pipes.
// Refused with a LayoutError: a source that is not a folder, a folder or entry
// that cannot be read, names the disc cannot hold (all listed in one error),
// a tree that fits no arrangement on the given medium.

// How often the walk may enter one folder (device and inode) when it follows
// links. Links that share their targets reach a folder by many paths, and a
// tree of them doubles at every level.
constexpr unsigned kMostVisitsOfAFolder = 16;

struct FolderLayoutOptions {
    std::string volumeName;     // empty: the source folder's name
    std::string volumeSetName;  // empty: the volume name
    // The build's output folder, skipped when it lies in the tree; empty means
    // the default, SOURCE_DIR/_vek.
    std::filesystem::path outputFolder;
    // Other files the build writes (trace, listing), skipped when in the tree.
    std::vector<std::filesystem::path> skipFiles;
    // Follow symbolic links to files and folders; a link that leads back to a
    // folder it lies in is skipped with a warning, and a folder reached more
    // than kMostVisitsOfAFolder times (links that share their targets) is
    // refused with a LayoutError.
    bool followSymlinks = false;
    // The most sectors a disc may have: the walk is refused with a
    // LayoutError as soon as the tree's file entries alone (one block each)
    // would need more. 0: no limit.
    uint64_t mostSectors = 0;
    // Entries left out by their path below the folder (layout/exclude_patterns.h);
    // a folder left out is not read.
    std::vector<std::string> excludePatterns;
    // Give every element its host path as its source path, for a layout file
    // that records where each came from. Off, only the root has one (all the
    // image builder reads), which spares a path per element.
    bool recordSources = true;
    // The medium's layer capacities in sectors (layer1Sectors 0 for a single
    // layer). Both 0: the layers are left at 0 for the caller to assign.
    uint32_t layer0Sectors = 0;
    uint32_t layer1Sectors = 0;
};

// Where a layout's data blocks go on a medium. With N = the capacities' sum
// rounded up to even, the image builder's partition holds N - 258 blocks of
// contents (the reserved block, the data runs and the file-system area; a
// data run takes its size in blocks rounded up, at least 1, the file-system
// element one block more than that). On two layers the layer change is at
// half = N / 2: layer 0 holds at most half - 257 blocks, layer 1 at most half
// - 1, and no element crosses the change; the reserved block counts in layer
// 1, but in layer 0 for a disc whose root holds VIDEO_TS, so that the
// VIDEO_TS files run on across the change without a gap. On one layer any
// split between the layers fits when the contents fit the partition: a split
// both halves hold keeps the builder's layout about the middle, and otherwise
// the builder lays the contents out one after the other.
struct LayerPlan {
    bool fits = false;
    bool dualLayer = false;
    uint64_t totalSectors = 0;      // N
    uint64_t sectorsNeeded = 0;     // the smallest N that would hold the layout, for choosing a medium
    uint64_t contentsNeeded = 0;    // blocks of contents, the reserved block included
    uint64_t contentsCapacity = 0;  // N - 258
    uint64_t layer0Capacity = 0;    // half - 257 on two layers; on one, the whole capacity
    uint64_t layer1Capacity = 0;    // half - 1 on two layers; 0 on one
    uint64_t layer0Blocks = 0;      // contents of each layer, the reserved block included
    uint64_t layer1Blocks = 0;
    // Two layers, contents that fit in all but no split between two elements:
    // the element layer 0 cannot take once filled as far as it goes, which
    // would have to cross the layer change. 0 otherwise.
    unsigned long crossing = 0;
    std::vector<std::string> warnings;
};

// Chooses every listed element's layer in data-block order, never splitting
// an element. On two layers, layer 0 is filled as far as it goes and the rest
// goes to layer 1; a DVD-Video disc's files may cross the change anywhere
// between two of them. On one layer the split both halves hold that fills
// layer 0 furthest is taken, keeping a title set's VOB parts
// (VIDEO_TS/VTS_nn_1.VOB onward) in one half where a split allows it;
// contents that no split fits in halves but that fit the medium all go on
// layer 0. When nothing fits, the layers are left as they were and fits is
// false. The layout must pass Validate.
LayerPlan AssignLayers(Layout& layout, uint32_t layer0Sectors, uint32_t layer1Sectors);
// The same measure for the layers the layout already has (a layout file),
// with a warning when they put another element between the VIDEO_TS files.
LayerPlan CheckLayers(const Layout& layout, uint32_t layer0Sectors, uint32_t layer1Sectors);
// The smallest N on which AssignLayers finds an arrangement, for choosing the
// smallest medium (compare with each medium's capacities rounded up to even;
// on two layers, for two equal layers).
uint64_t SectorsNeeded(const Layout& layout, bool dualLayer);
// Why a plan does not fit, for a message: "its contents need 1,572,870
// sectors, 42 sectors more than the 1,572,828 sectors the medium holds for
// contents", or on two layers which element would have to cross the layer
// change.
std::string DescribeMisfit(const Layout& layout, const LayerPlan& plan);

// Blocks the builder needs for file entries and directories: per directory
// its entry block plus, unless its identifiers are embedded (L + 176 <= one
// sector, L = 40 + the children's identifier sizes), floor(L / sector) + 1
// data blocks; one entry block per other child. When the root holds a
// directory "VIDEO_TS", the root, VIDEO_TS and AUDIO_TS are never embedded
// (the rules of vekudfs/disc_rules.h).
uint64_t FileSystemRoomNeeded(const Layout& layout);
// The file-system element's size for a room of that many blocks plus the
// margin: the builder gives a file-system element of b blocks b - 1 blocks of
// room.
uint64_t FileSystemElementSize(uint64_t roomNeeded);

// The volume names a disc cannot carry: a volume name of more than 126 bytes
// once encoded (the logical volume identifier's room), a volume set name of
// more than the volume set identifier's 126 bytes less the builder's unique
// prefix of 16 characters (110 bytes, or 94 in the two-byte form), and a
// character above U+FFFF in either. The builder would leave such a name off
// the disc. One text per name refused, saying the limit in bytes.
std::vector<std::string> VolumeNameProblems(const Layout& layout);
// For a volume name of more than 30 bytes once encoded, which the primary
// volume descriptor's volume identifier and the file set identifier cannot
// hold: the warning that says so and which identifiers keep it.
std::optional<std::string> VolumeNameWarning(const Layout& layout);

// What the builder records of a file besides its size, from its status.
WalkedAttributes WalkedAttributesOf(const vekplatform::FileStatus& status);

struct FolderLayout {
    Layout layout;
    std::vector<std::string> warnings;
    LayerPlan plan;  // empty when no capacities were given
    // Each file's modification time (nanoseconds since 1970) as the walk
    // examined it, at index element - 1; 0 for other elements. With the
    // file's size in the layout, what a build compares its registration
    // with to find a file changed meanwhile, without examining it again.
    std::vector<int64_t> modificationTimes;
    // Each file's times and permissions as the walk examined it, at index
    // element - 1 (walked false for other elements).
    std::vector<WalkedAttributes> attributes;
    // Entries the exclude patterns left out: folders (each whole) and the rest.
    uint64_t excludedFolders = 0;
    uint64_t excludedFiles = 0;
};

FolderLayout MakeFolderLayout(const std::filesystem::path& source, const FolderLayoutOptions& options);

}  // namespace veklayout
