#include "summary.h"

#include <cstdio>

#include "vekudfs/disc_rules.h"

namespace vektool {

namespace {

constexpr uint64_t kSectorBytes = vekudfs::kSectorSize;
constexpr int kBarWidth = 40;

std::string Plural(uint64_t count, const char* one, const char* many) {
    return FormatCount(count) + " " + (count == 1 ? one : many);
}

std::string Percent(uint64_t used, uint64_t capacity) {
    char text[16];
    const double share = capacity == 0 ? 0.0 : 100.0 * static_cast<double>(used) / static_cast<double>(capacity);
    std::snprintf(text, sizeof text, "%5.1f%%", share);
    return text;
}

}  // namespace

std::vector<LayerUse> CountLayerUse(const std::vector<SectorRun>& runs, uint64_t discSectors, bool dualLayer) {
    std::vector<LayerUse> layers;
    if (dualLayer)
        layers = {{0, discSectors / 2}, {0, discSectors - discSectors / 2}};
    else
        layers = {{0, discSectors}};
    uint64_t layerStart = 0;
    for (LayerUse& layer : layers) {
        const uint64_t layerEnd = layerStart + layer.capacity;
        for (const SectorRun& run : runs) {
            const uint64_t first = run.first > layerStart ? run.first : layerStart;
            const uint64_t end = run.first + run.count < layerEnd ? run.first + run.count : layerEnd;
            if (end > first)
                layer.used += end - first;
        }
        layerStart = layerEnd;
    }
    return layers;
}

std::string FormatCount(uint64_t value) {
    std::string digits = std::to_string(value);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<size_t>(at), ",");
    return digits;
}

std::string FormatBytes(uint64_t bytes) {
    constexpr uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
    char text[32];
    if (bytes >= kGiB)
        std::snprintf(text, sizeof text, "%.2f GiB", static_cast<double>(bytes) / kGiB);
    else if (bytes >= kMiB)
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / kMiB);
    else if (bytes >= kKiB)
        std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / kKiB);
    else
        return Plural(bytes, "byte", "bytes");
    return text;
}

std::string FormatBar(uint64_t used, uint64_t capacity, int width) {
    uint64_t filled = 0;
    if (capacity != 0 && used != 0) {
        const uint64_t clamped = used < capacity ? used : capacity;
        filled = (clamped * static_cast<uint64_t>(width)) / capacity;
        // A sliver of use still shows, and rounding never makes a layer look full.
        if (filled == 0)
            filled = 1;
        if (filled == static_cast<uint64_t>(width) && clamped < capacity)
            filled = width - 1;
    }
    return "[" + std::string(filled, '#') + std::string(width - filled, '-') + "]";
}

std::string FormatSummary(const BuildSummary& summary) {
    std::string out;
    out += "Medium:        " + summary.mediumName + ", " + FormatCount(summary.mediumSectors) + " sectors (" +
           FormatBytes(summary.mediumSectors * kSectorBytes) + ")\n";
    out += "Contents:      " + Plural(summary.files, "file", "files") + " in " +
           Plural(summary.folders, "folder", "folders") + " below the root\n";
    if (!summary.excluded.empty())
        out += "Left out:      " + summary.excluded + " (--exclude)\n";
    for (size_t layer = 0; layer < summary.layers.size(); ++layer) {
        const LayerUse& use = summary.layers[layer];
        out += "Layer " + std::to_string(layer) + ":       " + FormatBar(use.used, use.capacity, kBarWidth) + " " +
               Percent(use.used, use.capacity) + "  " + FormatCount(use.used) + " of " +
               FormatCount(use.capacity) + " sectors\n";
    }
    if (summary.layers.size() == 2)
        out += "Layer change:  at sector " + FormatCount(summary.layerChangeSector) +
               (summary.firstFileOnLayer1.empty() ? "; layer 1 holds no file"
                                                  : ", before " + summary.firstFileOnLayer1) +
               "\n";
    if (summary.exportedBytes != 0)
        out += "Image size:    " + FormatCount(summary.exportedBytes) + " bytes (" +
               FormatBytes(summary.exportedBytes) + ") once exported\n";
    if (!summary.fixedTime.empty())
        out += "Date:          " + summary.fixedTime + "\n";
    out += "Image:         " + summary.imagePath + "\n";
    out += "Registration:  " + summary.registrationPath + "\n";
    return out;
}

}  // namespace vektool
