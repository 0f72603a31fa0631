#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "layout/layout.h"
#include "media/medium.h"

// What `build` and `layout` both do first: make the disc's layout (from a
// folder or a layout file) and settle the medium it goes on.
struct DiscLayoutRequest {
    std::string sourceDir;   // make the layout from this folder, or
    std::string layoutFile;  // read it from this layout file
    std::optional<vekmedia::MediumProfile> medium;  // --media; none: the smallest that fits
    std::string volumeName;                          // empty: the folder's name, or the file's
    std::string volumeSetName;                       // empty: the volume name, or the file's
    bool followSymlinks = false;
    std::vector<std::string> excludePatterns;  // --exclude, for a folder
    std::string outputDir;                // the build's output folder, skipped in the tree; empty: default
    std::vector<std::string> skipFiles;  // other files the command writes, skipped in the tree
    bool recordSources = true;           // every element's source path, not only the root's
};

struct DiscLayout {
    Layout layout;
    vekmedia::MediumProfile medium;
    std::vector<std::string> warnings;
    // From a folder: each file's modification time as the walk examined it
    // (FolderLayout::modificationTimes); empty for a layout file.
    std::vector<int64_t> modificationTimes;
    // From a folder: what --exclude left out (FolderLayout's counts).
    uint64_t excludedFolders = 0;
    uint64_t excludedFiles = 0;
};

// Throws LayoutError or MediaError for a source or layout file that cannot be
// used, and std::runtime_error, saying by how many sectors, for a disc that
// fits no medium (or not the one asked for).
DiscLayout MakeDiscLayout(const DiscLayoutRequest& request);

// How a medium is shown to the user: "DVD+R DL" for a named one, "custom
// (L0 + L1 sectors)" for raw sector counts.
std::string MediumDisplayName(const vekmedia::MediumProfile& medium);

// "3 files and 1 folder", what --exclude left out.
std::string DescribeExcluded(const DiscLayout& disc);

// Parses a MEDIA argument for the command line; returns an empty text when it
// is fine, else what is wrong (which makes it a usage error).
std::string CheckMediumArgument(const std::string& text);
