/*
 * Turns figures and failure codes into what a user reads: sectors used on each layer, counts with
 * commas, sizes in binary units, and a sentence for an entry of the error queue.
 * DescribeQueueEntry picks the sentence by code and hands the two codes whose text needs taking
 * apart to helpers. Nothing here keeps state between calls.
 */
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "internal.h"
#include "vekudfs/disc_rules.h"
#include "vekudfs/error_queue.h"
#include "vekudfs/quote.h"

namespace vekapi {

std::string HostPathForDisplay(std::string_view reported) {
    std::string path(reported);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

}  // namespace vekapi

namespace vekudfs {

// Lays the layers end to end and adds to each the part of every run that falls inside it. With 100
// sectors on two layers, a run of 20 from sector 40 is cut at 50 and gives 10 to each layer.
// Sectors past the end of the disc are not counted, and sectors in two runs count twice.
std::vector<LayerUse> CountLayerUse(const std::vector<SectorRun>& runs, uint64_t discSectors, bool dualLayer) {
    std::vector<LayerUse> layers;
    // The second layer takes the odd sector: 101 sectors split into 50 and 51.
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
            // For a run wholly outside the layer, end is not above first, and the unsigned
            // subtraction would wrap to a huge number.
            if (end > first)
                layer.used += end - first;
        }
        layerStart = layerEnd;
    }
    return layers;
}

std::string FormatCount(uint64_t value) {
    std::string digits = std::to_string(value);
    // Working from the right keeps the positions still to come valid: 1234567 becomes 1234,567 at
    // 4, then 1,234,567 at 1. Three digits or fewer start at 0 or below and get no comma, which is
    // why the index is signed.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<size_t>(at), ",");
    return digits;
}

// Each limit belongs to the larger unit: 1023 gives "1,023 bytes" and 1024 gives "1.0 KiB".
std::string FormatBytes(uint64_t bytes) {
    constexpr uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
    // The largest 64-bit value prints as 17179869184.00 GiB, 18 characters, so the buffer has room
    // to spare.
    char text[32];
    if (bytes >= kGiB)
        std::snprintf(text, sizeof text, "%.2f GiB", static_cast<double>(bytes) / kGiB);
    else if (bytes >= kMiB)
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / kMiB);
    else if (bytes >= kKiB)
        std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / kKiB);
    else
        return FormatCount(bytes) + (bytes == 1 ? " byte" : " bytes");
    return text;
}

namespace {


bool StartsWith(std::string_view text, std::string_view prefix) {
    // substr stops at the end of a shorter text instead of throwing, and the comparison then
    // fails.
    return text.substr(0, prefix.size()) == prefix;
}

std::string DescribeOutOfRoom(std::string_view text) {
    // The layer checks name the layer at the end of their text
    // ("... Out of room on layer 1"); the block accounting gives no text.
    const std::string_view layerTag = "Out of room on layer ";
    const auto at = text.find(layerTag);
    if (at != std::string_view::npos) {
        // Takes everything after the tag, so the layer must be the last thing in the text.
        const std::string layer(text.substr(at + layerTag.size()));
        return "layer " + layer + " of the disc is out of room: choose a larger medium with --media, "
               "or leave some files out";
    }
    return "the disc is out of room: choose a larger medium with --media, or leave some files out";
}

std::string DescribeNameTooLong(std::string_view text) {
    // 12 here and 8 below are the lengths of the prefixes, space included, and must change with
    // them. Neither prefix begins the other, so the order of the tests does not matter.
    if (StartsWith(text, "Volume Set: "))
        return "the volume set name " + Quoted(text.substr(12)) + " is too long (at most " +
               std::to_string(vekudfs::kMaxVolumeSetNameLength) +
               " characters): choose a shorter one with --volume-set";
    if (StartsWith(text, "Volume: "))
        return "the volume name " + Quoted(text.substr(8)) + " is too long (at most " +
               std::to_string(vekudfs::kMaxVolumeNameLength) + " characters): choose a shorter one with --volume";
    return "a volume name is too long (" + std::string(text) + "): choose a shorter one with --volume "
           "or --volume-set";
}

}  // namespace

// A missing text is treated as an empty one. Backslashes are turned into slashes in every text,
// not just in those that are paths, before any case looks at it.
std::string DescribeQueueEntry(const ErrorEntry& entry) {
    const std::string text = entry.text ? vekapi::HostPathForDisplay(*entry.text) : std::string();
    using vekudfs::QueueCode;
    switch (static_cast<QueueCode>(entry.code)) {
    case QueueCode::SourceUnreadable:
        return "cannot examine the source " + Quoted(text) +
               ": check that it still exists and can be read, then build again";
    case QueueCode::SourceGrown:
        return "the source file " + Quoted(text) +
               " is larger than when the disc was laid out: lay the disc out again (vekudfs layout) "
               "or build from the folder";
    case QueueCode::ImageFileFailed:
        return "cannot write the image file " + Quoted(text) +
               ": check that the output folder exists, can be written and has room";
    case QueueCode::OutOfRoom:
        return DescribeOutOfRoom(text);
    case QueueCode::NameTooLong:
        return DescribeNameTooLong(text);
    case QueueCode::LayoutBroken:
        return "the layout breaks the rules of a disc" + (text.empty() ? std::string() : " (" + text + ")") +
               ": correct the layout file, or lay the disc out again from its folder";
    // The text is put in where the number of blocks goes, without being checked to be one.
    case QueueCode::FileSystemTooSmall:
        return "the file-system structures need " + (text.empty() ? std::string("more") : text) +
               " blocks, more than the layout reserves for them: enlarge its file-system element, "
               "or lay the disc out again from its folder";
    case QueueCode::NoFileSystemRoom:
        return "the layout reserves no room for the file-system structures: give it a file-system "
               "element of more than " +
               std::to_string(vekudfs::kSectorSize) + " bytes, or lay the disc out again from its folder";
    case QueueCode::BuildFailed:
        // A build the library refused before it started says why.
        if (!text.empty())
            return "the library refused the build: " + text;
        return "the build failed for a reason the library did not name";
    // A code with no case above still reaches the user, as its number and any text that came with
    // it.
    default:
        return "the build failed with error " + std::to_string(entry.code) +
               (text.empty() ? std::string() : " (" + text + ")");
    }
}

}  // namespace vekudfs
