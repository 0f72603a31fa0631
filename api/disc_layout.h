#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "layout/layout.h"
#include "media/medium.h"

namespace vekapi {

// What `build` and `layout` both do first: make the disc's layout (from a
// folder or a layout file) and settle the medium it goes on.
// The MEDIA text for a single-layer medium made to the contents' size: the
// smallest even number of sectors that holds them, for an image to keep or
// to burn in seconds rather than a whole DVD's worth of zeros.
inline constexpr const char* kFitMedium = "fit";

// The layout file name that reads the layout from standard input.
inline constexpr const char* kStandardInput = "-";

struct DiscLayoutRequest {
    std::string sourceDir;   // make the layout from this folder, or
    std::string layoutFile;  // read it from this layout file (kStandardInput: from standard input)
    std::optional<vekmedia::MediumProfile> medium;  // --media; none: the smallest that fits
    bool fitMedium = false;                          // --media fit: the medium made to the contents
    std::string volumeName;                          // empty: the folder's name, or the file's
    std::string volumeSetName;                       // empty: the volume name, or the file's
    bool followSymlinks = false;
    std::vector<std::string> excludePatterns;  // --exclude, for a folder
    std::string outputDir;                // the build's output folder, skipped in the tree; empty: default
    std::vector<std::string> skipFiles;  // other files the command writes, skipped in the tree
    bool recordSources = true;           // every element's source path, not only the root's
};

struct DiscLayout {
    veklayout::Layout layout;
    vekmedia::MediumProfile medium;
    std::vector<std::string> warnings;
    // From a folder: each file's modification time as the walk examined it
    // (FolderLayout::modificationTimes); empty for a layout file.
    std::vector<int64_t> modificationTimes;
    // From a folder: each file's times and permissions as the walk examined
    // it (FolderLayout::attributes); empty for a layout file.
    std::vector<veklayout::WalkedAttributes> attributes;
    // From a folder: what --exclude left out (FolderLayout's counts).
    uint64_t excludedFolders = 0;
    uint64_t excludedFiles = 0;
};

// Throws LayoutError or MediaError for a source or layout file that cannot be
// used, and std::runtime_error, saying by how many sectors, for a disc that
// fits no medium (or not the one asked for).
DiscLayout MakeDiscLayout(const DiscLayoutRequest& request);

// Sets request's medium from a MEDIA argument: kFitMedium, or what
// vekmedia::ParseMedium reads (which throws MediaError for anything else).
void SetRequestedMedium(DiscLayoutRequest& request, const std::string& text);

// Whether a medium was fitted to the contents (--media fit).
bool IsFittedMedium(const vekmedia::MediumProfile& medium);

// How a medium is shown to the user: "DVD+R DL" for a named one, "custom
// (L0 + L1 sectors)" for raw sector counts, "fitted to the contents".
std::string MediumDisplayName(const vekmedia::MediumProfile& medium);

// "3 files and 1 folder", what --exclude left out.
std::string DescribeExcluded(const DiscLayout& disc);

// Parses a MEDIA argument for the command line; returns an empty text when it
// is fine, else what is wrong (which makes it a usage error).
std::string CheckMediumArgument(const std::string& text);

}  // namespace vekapi
