#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vekudfs/disc.h"

namespace vektool {

// How full one layer of the disc is, in sectors.
using vekudfs::LayerUse;

// What `vekudfs build` reports once the disc is made.
struct BuildSummary {
    std::string mediumName;  // "DVD+R", or "custom" for raw sector counts
    uint64_t mediumSectors = 0;
    uint64_t files = 0;
    uint64_t folders = 0;  // below the root
    // What --exclude left out ("3 files and 1 folder"); empty without --exclude.
    std::string excluded;
    std::vector<LayerUse> layers;
    // Two layers: the first sector of layer 1, and the path below the root
    // of the first file on it (empty when layer 1 holds no file).
    uint64_t layerChangeSector = 0;
    std::string firstFileOnLayer1;
    std::string imagePath;
    std::string registrationPath;
    // A medium fitted to the contents: the size of the image `export` writes,
    // said on a line of its own; 0 leaves the line out.
    uint64_t exportedBytes = 0;
    // The fixed build time as shown ("2023-11-14 22:13:20 UTC (--date)");
    // empty when the disc records the clock.
    std::string fixedTime;
};

// The library's: how layers are counted and figures shown (vekudfs/disc.h).
using vekudfs::CountLayerUse;
using vekudfs::FormatBytes;
using vekudfs::FormatCount;
using vekudfs::SectorRun;

// "2023-11-14 22:13:20 UTC".
std::string FormatUtc(int64_t seconds);
// "[####------]" with width cells between the brackets; any use at all shows
// at least one filled cell, and only a full layer fills every cell.
std::string FormatBar(uint64_t used, uint64_t capacity, int width);
// The lines printed after a successful build, each ending in '\n'.
std::string FormatSummary(const BuildSummary& summary);

}  // namespace vektool
