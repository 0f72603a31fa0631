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
    return (medium.TotalSectors() + 1) & ~uint64_t{1};
}

bool IsNamedMedium(const vekmedia::MediumProfile& medium) {
    for (const vekmedia::MediumProfile& known : vekmedia::KnownMedia())
        if (known.name == medium.name)
            return true;
    return false;
}

std::runtime_error TooLarge(uint64_t needed, const vekmedia::MediumProfile& medium, bool largest) {
    return std::runtime_error("the disc needs " + FormatCount(needed) + " sectors, " +
                              FormatCount(needed - DiscSectors(medium)) + " sectors (" +
                              FormatBytes((needed - DiscSectors(medium)) * 2048) + ") more than " +
                              (largest ? "the largest medium, " : "") + MediumDisplayName(medium) + " with " +
                              FormatCount(DiscSectors(medium)) +
                              " sectors, holds: leave some files out" +
                              (largest ? "" : " or choose a larger medium with --media"));
}

// The first of the known media, single-layer ones first and each group
// smallest first, on which `fits` holds.
template <typename Fits>
std::optional<vekmedia::MediumProfile> SmallestMedium(Fits fits) {
    for (const vekmedia::MediumProfile& medium : vekmedia::KnownMedia())
        if (fits(medium))
            return medium;
    return std::nullopt;
}

const vekmedia::MediumProfile& LargestMedium() {
    const vekmedia::MediumProfile* largest = nullptr;
    for (const vekmedia::MediumProfile& medium : vekmedia::KnownMedia())
        if (largest == nullptr || medium.TotalSectors() > largest->TotalSectors())
            largest = &medium;
    return *largest;
}

DiscLayout FromFolder(const DiscLayoutRequest& request) {
    FolderLayoutOptions options;
    options.volumeName = request.volumeName;
    options.volumeSetName = request.volumeSetName;
    options.outputFolder = request.outputDir;
    for (const std::string& file : request.skipFiles)
        options.skipFiles.emplace_back(file);
    options.followSymlinks = request.followSymlinks;
    options.recordSources = request.recordSources;
    if (request.medium) {
        options.layer0Sectors = request.medium->layer0Sectors;
        options.layer1Sectors = request.medium->layer1Sectors;
        FolderLayout made = MakeFolderLayout(request.sourceDir, options);
        return DiscLayout{std::move(made.layout), *request.medium, std::move(made.warnings),
                          std::move(made.modificationTimes)};
    }

    FolderLayout made = MakeFolderLayout(request.sourceDir, options);
    Layout& layout = made.layout;
    const auto medium = SmallestMedium([&layout](const vekmedia::MediumProfile& candidate) {
        return SectorsNeeded(layout, candidate.IsDualLayer()) <= DiscSectors(candidate);
    });
    if (!medium)
        throw TooLarge(SectorsNeeded(layout, true), LargestMedium(), true);
    const LayerPlan plan = AssignLayers(layout, medium->layer0Sectors, medium->layer1Sectors);
    if (!plan.fits)
        throw TooLarge(plan.sectorsNeeded, *medium, false);
    made.warnings.insert(made.warnings.end(), plan.warnings.begin(), plan.warnings.end());
    return DiscLayout{std::move(layout), *medium, std::move(made.warnings), std::move(made.modificationTimes)};
}

DiscLayout FromLayoutFile(const DiscLayoutRequest& request) {
    Layout layout = ReadLayoutJsonFile(request.layoutFile);
    if (!request.volumeName.empty())
        layout.SetVolumeName(request.volumeName);
    if (!request.volumeSetName.empty())
        layout.SetVolumeSetName(request.volumeSetName);

    // The file keeps its layers: the medium must hold them as they are.
    std::optional<vekmedia::MediumProfile> medium = request.medium;
    if (!medium && !layout.MediaHint().empty())
        medium = vekmedia::ParseMedium(layout.MediaHint());
    if (!medium) {
        medium = SmallestMedium([&layout](const vekmedia::MediumProfile& candidate) {
            return CheckLayers(layout, candidate.layer0Sectors, candidate.layer1Sectors).fits;
        });
        if (!medium) {
            const vekmedia::MediumProfile& largest = LargestMedium();
            const LayerPlan plan = CheckLayers(layout, largest.layer0Sectors, largest.layer1Sectors);
            throw TooLarge(plan.sectorsNeeded, largest, true);
        }
    }
    const LayerPlan plan = CheckLayers(layout, medium->layer0Sectors, medium->layer1Sectors);
    if (!plan.fits)
        throw TooLarge(plan.sectorsNeeded, *medium, false);
    return DiscLayout{std::move(layout), *medium, plan.warnings, {}};
}

}  // namespace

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
    for (char c : medium.name)
        shown += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (shown.size() > 3 && shown.ends_with("-DL"))
        shown[shown.size() - 3] = ' ';
    return shown;
}

std::string CheckMediumArgument(const std::string& text) {
    try {
        vekmedia::ParseMedium(text);
        return {};
    } catch (const vekmedia::MediaError& error) {
        return error.what();
    }
}
