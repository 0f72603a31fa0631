/*
 * Turns a request into a layout paired with a medium that holds it, or throws with the reason and
 * a way out. A folder is laid out afresh, so its contents can be assigned to layers to suit the
 * medium; a layout file keeps the layers it came with, and they are only checked. The medium is
 * the one asked for, else a layout file's own hint, else the smallest that fits. Whichever path
 * ran, the medium's name is then stored in the layout as its hint.
 */
#include "disc_layout.h"

#include <cctype>
#include <stdexcept>

#include "layout/folder_layout.h"
#include "layout/layout_json.h"
#include "media/media_error.h"
#include "summary.h"

namespace {

// The builder rounds an odd total up to an even disc size.
uint64_t DiscSectors(const vekmedia::MediumProfile& medium) {
    // Adding one and clearing the lowest bit leaves an even total alone: 7 becomes 8, 8 stays 8.
    return (medium.TotalSectors() + 1) & ~uint64_t{1};
}

// Compares names only; the sector counts play no part in whether a profile passes for a known one.
bool IsNamedMedium(const vekmedia::MediumProfile& medium) {
    for (const vekmedia::MediumProfile& known : vekmedia::KnownMedia())
        if (known.name == medium.name)
            return true;
    return false;
}

// A disc that the medium cannot hold: what it needs, what the medium holds,
// and what to do. largest: the medium is the largest one, chosen because no
// medium was asked for.
std::runtime_error DoesNotFit(const Layout& layout, const LayerPlan& plan, const vekmedia::MediumProfile& medium,
                              bool largest) {
    std::string text = "the disc does not fit " + std::string(largest ? "the largest medium, " : "") +
                       MediumDisplayName(medium) + ": " + DescribeMisfit(layout, plan) + ": leave ";
    // A block of contents is 2048 bytes, so 512 blocks too many are told as 1,048,576 bytes. When
    // the contents fit as a whole, the difference is no excess to report, and the advice names no
    // amount.
    if (plan.contentsNeeded > plan.contentsCapacity)
        text += FormatBytes((plan.contentsNeeded - plan.contentsCapacity) * 2048) + " of files out";
    else
        text += "some files out";
    if (!largest)
        text += " or choose a larger medium with --media";
    return std::runtime_error(text);
}

// The first of the known media, single-layer ones first and each group
// smallest first, on which `fits` holds.
template <typename Fits>
std::optional<vekmedia::MediumProfile> SmallestMedium(Fits fits) {
    // Nothing is compared by size here: the order of KnownMedia() alone decides which medium
    // counts as the smallest, so reordering that list changes what is picked.
    for (const vekmedia::MediumProfile& medium : vekmedia::KnownMedia())
        if (fits(medium))
            return medium;
    return std::nullopt;
}

// On a tie the earlier profile stays, since only a strictly greater total replaces it. The result
// refers into KnownMedia(), so that list must hold at least one profile and outlive the call.
const vekmedia::MediumProfile& LargestMedium() {
    const vekmedia::MediumProfile* largest = nullptr;
    for (const vekmedia::MediumProfile& medium : vekmedia::KnownMedia())
        if (largest == nullptr || medium.TotalSectors() > largest->TotalSectors())
            largest = &medium;
    return *largest;
}

// Lays the folder out, settles the medium, then assigns the layers for it. The sector count only
// narrows the search; whether the disc is accepted is decided by the layer plan made afterwards.
DiscLayout FromFolder(const DiscLayoutRequest& request) {
    FolderLayoutOptions options;
    options.volumeName = request.volumeName;
    options.volumeSetName = request.volumeSetName;
    options.outputFolder = request.outputDir;
    for (const std::string& file : request.skipFiles)
        options.skipFiles.emplace_back(file);
    options.followSymlinks = request.followSymlinks;
    options.excludePatterns = request.excludePatterns;
    options.recordSources = request.recordSources;
    FolderLayout made = MakeFolderLayout(request.sourceDir, options);
    Layout& layout = made.layout;

    std::optional<vekmedia::MediumProfile> medium = request.medium;
    if (!medium) {
        // The sectors needed depend on whether there is a second layer, so they are worked out
        // again for each candidate.
        medium = SmallestMedium([&layout](const vekmedia::MediumProfile& candidate) {
            return SectorsNeeded(layout, candidate.IsDualLayer()) <= DiscSectors(candidate);
        });
        if (!medium) {
            // Nothing fits. Layers are still assigned for the largest medium, because the message
            // takes its figures from a plan.
            const vekmedia::MediumProfile& largest = LargestMedium();
            throw DoesNotFit(layout, AssignLayers(layout, largest.layer0Sectors, largest.layer1Sectors), largest,
                             true);
        }
    }
    const LayerPlan plan = AssignLayers(layout, medium->layer0Sectors, medium->layer1Sectors);
    if (!plan.fits)
        throw DoesNotFit(layout, plan, *medium, !request.medium);
    // The plan's warnings have to be added before the next statement, which moves the list out of
    // made.
    made.warnings.insert(made.warnings.end(), plan.warnings.begin(), plan.warnings.end());
    // layout is a reference into made, so neither may be used for its contents after this. The
    // excluded counts are separate members, which these moves leave alone.
    DiscLayout disc{std::move(layout), *medium, std::move(made.warnings), std::move(made.modificationTimes)};
    disc.excludedFolders = made.excludedFolders;
    disc.excludedFiles = made.excludedFiles;
    return disc;
}

// A layout file's layers that the medium does not hold, though it holds the
// contents: they were chosen for another medium, and laying the folder out
// again for this one would fit.
std::runtime_error LayersForAnotherMedium(const DiscLayoutRequest& request, const Layout& layout,
                                          const LayerPlan& plan, const vekmedia::MediumProfile& medium) {
    // When both layers are overfull, layer 0 is the one reported; the figures are layer 1's only
    // if layer 0 holds its share.
    const bool layer0 = plan.layer0Blocks > plan.layer0Capacity;
    // The recorded medium is mentioned only when it tells the user something: not when there is
    // none, nor when it is the very medium being tried.
    const std::string made = layout.MediaHint().empty() || layout.MediaHint() == medium.name
                                 ? ""
                                 : " (" + layout.MediaHint() + ")";
    return std::runtime_error(
        "the layout's layers were chosen for another medium" + made + ": on " + MediumDisplayName(medium) +
        " they put " + FormatCount(layer0 ? plan.layer0Blocks : plan.layer1Blocks) + " sectors of contents on layer " +
        (layer0 ? "0" : "1") + ", which holds " + FormatCount(layer0 ? plan.layer0Capacity : plan.layer1Capacity) +
        "; lay the disc out again for this medium: vekudfs layout '" + layout.SourcePath(Layout::kRoot) +
        "' --media " + medium.name + " -o '" + request.layoutFile + "'");
}

// Reads a layout file and finds a medium for the layers it already has. Names in the request
// replace those in the file; empty ones leave them as they are.
DiscLayout FromLayoutFile(const DiscLayoutRequest& request) {
    Layout layout = ReadLayoutJsonFile(request.layoutFile);
    if (!request.volumeName.empty())
        layout.SetVolumeName(request.volumeName);
    if (!request.volumeSetName.empty())
        layout.SetVolumeSetName(request.volumeSetName);

    // The file keeps its layers: the medium must hold them as they are.
    std::optional<vekmedia::MediumProfile> medium = request.medium;
    bool chosen = false;
    // An explicit medium outranks the file's hint, and the hint outranks the search. A hint that
    // does not parse ends the call with MediaError instead of falling through to the search.
    if (!medium && !layout.MediaHint().empty())
        medium = vekmedia::ParseMedium(layout.MediaHint());
    if (!medium) {
        chosen = true;
        medium = SmallestMedium([&layout](const vekmedia::MediumProfile& candidate) {
            return CheckLayers(layout, candidate.layer0Sectors, candidate.layer1Sectors).fits;
        });
        if (!medium) {
            const vekmedia::MediumProfile& largest = LargestMedium();
            throw DoesNotFit(layout, CheckLayers(layout, largest.layer0Sectors, largest.layer1Sectors), largest,
                             true);
        }
    }
    const LayerPlan plan = CheckLayers(layout, medium->layer0Sectors, medium->layer1Sectors);
    if (!plan.fits) {
        // The total fits, so perhaps only the split between the layers is wrong. With room for 100
        // + 100 blocks and contents of 120 + 60, the total of 180 passes but layer 0 is over.
        // Assigning layers afresh on a copy tells the cases apart: if that fits, the user is told
        // to lay the disc out again; if not, the new plan's figures explain the misfit.
        if (plan.contentsNeeded <= plan.contentsCapacity) {
            Layout relaid = layout;
            const LayerPlan replanned = AssignLayers(relaid, medium->layer0Sectors, medium->layer1Sectors);
            if (replanned.fits)
                throw LayersForAnotherMedium(request, layout, plan, *medium);
            throw DoesNotFit(layout, replanned, *medium, chosen);
        }
        throw DoesNotFit(layout, plan, *medium, chosen);
    }
    // No folder was walked, so there are no modification times, and the excluded counts keep their
    // zero defaults.
    return DiscLayout{std::move(layout), *medium, plan.warnings, {}};
}

}  // namespace

// The layout file wins when both sources are given. With the medium's name stored as the hint, a
// later read of the saved layout starts from that medium instead of searching.
DiscLayout MakeDiscLayout(const DiscLayoutRequest& request) {
    DiscLayout made = request.layoutFile.empty() ? FromFolder(request) : FromLayoutFile(request);
    made.layout.SetMediaHint(made.medium.name);
    return made;
}

std::string MediumDisplayName(const vekmedia::MediumProfile& medium) {
    if (!IsNamedMedium(medium)) {
        std::string text = "custom (" + FormatCount(medium.layer0Sectors);
        if (medium.IsDualLayer())
            text += " + " + FormatCount(medium.layer1Sectors);
        return text + " sectors)";
    }
    // "dvd+r-dl" -> "DVD+R DL"
    std::string shown;
    // std::toupper is undefined for negative values other than EOF, and a plain char may be
    // negative, hence the cast to unsigned char.
    for (char c : medium.name)
        shown += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The suffix is three characters long, so size() - 3 is the index of its hyphen: in
    // "DVD+R-DL", of length 8, the character at 5 becomes a space.
    if (shown.size() > 3 && shown.ends_with("-DL"))
        shown[shown.size() - 3] = ' ';
    return shown;
}

std::string DescribeExcluded(const DiscLayout& disc) {
    const auto counted = [](uint64_t count, const char* one, const char* many) {
        return FormatCount(count) + " " + (count == 1 ? one : many);
    };
    return counted(disc.excludedFiles, "file", "files") + " and " +
           counted(disc.excludedFolders, "folder", "folders");
}

std::string CheckMediumArgument(const std::string& text) {
    // The parsed profile is dropped, as only the outcome matters here. Only MediaError becomes a
    // text for the user; other exceptions pass through.
    try {
        vekmedia::ParseMedium(text);
        return {};
    } catch (const vekmedia::MediaError& error) {
        return error.what();
    }
}
