/*
 * Turns the figures of a finished build into the text shown to the user. FormatSummary lays out
 * labelled lines, leaves out those that do not apply, and takes its layer bars from FormatBar,
 * which the progress bar also uses. Nothing here prints or keeps state: the functions return
 * strings to their callers.
 */
#include "summary.h"

#include <cstdio>
#include <ctime>

#include "platform/platform.h"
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
    // A capacity of 0 counts as 0%, which avoids a division by zero. The share is not clamped,
    // unlike the bar.
    const double share = capacity == 0 ? 0.0 : 100.0 * static_cast<double>(used) / static_cast<double>(capacity);
    std::snprintf(text, sizeof text, "%5.1f%%", share);
    return text;
}

}  // namespace

std::string FormatUtc(int64_t seconds) {
    std::tm utc{};
    // Stays as the answer when the time cannot be converted.
    char text[64] = "?";
    if (vekplatform::UtcTime(seconds, utc))
        std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S UTC", &utc);
    return text;
}

std::string FormatBar(uint64_t used, uint64_t capacity, int width) {
    uint64_t filled = 0;
    if (capacity != 0 && used != 0) {
        // Use beyond the capacity draws a full bar; without the clamp, width - filled below would
        // wrap round.
        const uint64_t clamped = used < capacity ? used : capacity;
        // For width 40, 1 of 1000 gives 40 / 1000 = 0, raised to 1 below, and 999 gives 39960 /
        // 1000 = 39, one cell short of full.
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
    // Labels are padded to 15 characters so that the values line up in one column.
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
    // The change sector has a meaning only between exactly two layers.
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
