#include "disc_layout.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "layout/folder_layout.h"
#include "layout/layout_json.h"
#include "media/media_error.h"
#include "platform/platform.h"
#include "vekudfs/disc.h"
#include "vekudfs/disc_rules.h"
#include "vekudfs/quote.h"

namespace vekapi {

using veklayout::AssignLayers;
using veklayout::CheckLayers;
using veklayout::DescribeMisfit;
using veklayout::FolderLayout;
using veklayout::FolderLayoutOptions;
using veklayout::LayerPlan;
using veklayout::Layout;
using veklayout::LayoutError;
using veklayout::MakeFolderLayout;
using veklayout::ReadLayoutJson;
using veklayout::ReadLayoutJsonFile;
using veklayout::SectorsNeeded;
using veklayout::VolumeNameProblems;
using veklayout::VolumeNameWarning;

using vekudfs::FormatBytes;
using vekudfs::FormatCount;
using vekudfs::Quoted;

namespace {

// The builder rounds an odd total up to an even disc size.
uint64_t DiscSectors(const vekmedia::MediumProfile& medium) {
    return vekudfs::VolumeSectors(medium.TotalSectors());
}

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
    if (plan.contentsNeeded > plan.contentsCapacity)
        text += FormatBytes((plan.contentsNeeded - plan.contentsCapacity) * vekudfs::kSectorSize) + " of files out";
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

bool IsFitText(std::string_view text) {
    std::string lower;
    for (char c : text)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == kFitMedium;
}

// The single-layer medium of exactly the sectors the contents need, which
// the layout engine worked out for the layout's data blocks.
vekmedia::MediumProfile FittedMedium(uint64_t sectors) {
    if (sectors > vekmedia::kMaxMediumSectors)
        throw std::runtime_error("the disc's contents need " + FormatCount(sectors) +
                                 " sectors, more than any medium may have (" +
                                 FormatCount(vekmedia::kMaxMediumSectors) + "): leave some files out");
    return vekmedia::MediumProfile{kFitMedium, static_cast<uint32_t>(sectors), 0};
}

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
    options.mostSectors = std::max(DiscSectors(LargestMedium()), request.medium ? DiscSectors(*request.medium) : 0);
    FolderLayout made = MakeFolderLayout(request.sourceDir, options);
    Layout& layout = made.layout;

    std::optional<vekmedia::MediumProfile> medium = request.medium;
    if (request.fitMedium)
        medium = FittedMedium(SectorsNeeded(layout, false));
    if (!medium) {
        medium = SmallestMedium([&layout](const vekmedia::MediumProfile& candidate) {
            return SectorsNeeded(layout, candidate.IsDualLayer()) <= DiscSectors(candidate);
        });
        if (!medium) {
            const vekmedia::MediumProfile& largest = LargestMedium();
            throw DoesNotFit(layout, AssignLayers(layout, largest.layer0Sectors, largest.layer1Sectors), largest,
                             true);
        }
    }
    const LayerPlan plan = AssignLayers(layout, medium->layer0Sectors, medium->layer1Sectors);
    if (!plan.fits)
        throw DoesNotFit(layout, plan, *medium, !request.medium);
    made.warnings.insert(made.warnings.end(), plan.warnings.begin(), plan.warnings.end());
    DiscLayout disc{std::move(layout), *medium, std::move(made.warnings), std::move(made.modificationTimes),
                    std::move(made.attributes)};
    disc.excludedFolders = made.excludedFolders;
    disc.excludedFiles = made.excludedFiles;
    return disc;
}

// A layout file's layers that the medium does not hold, though it holds the
// contents: they were chosen for another medium, and laying the folder out
// again for this one would fit.
std::runtime_error LayersForAnotherMedium(const DiscLayoutRequest& request, const Layout& layout,
                                          const LayerPlan& plan, const vekmedia::MediumProfile& medium) {
    const bool layer0 = plan.layer0Blocks > plan.layer0Capacity;
    const std::string made = layout.MediaHint().empty() || layout.MediaHint() == medium.name
                                 ? ""
                                 : " (" + layout.MediaHint() + ")";
    return std::runtime_error(
        "the layout's layers were chosen for another medium" + made + ": on " + MediumDisplayName(medium) +
        " they put " + FormatCount(layer0 ? plan.layer0Blocks : plan.layer1Blocks) + " sectors of contents on layer " +
        (layer0 ? "0" : "1") + ", which holds " + FormatCount(layer0 ? plan.layer0Capacity : plan.layer1Capacity) +
        "; lay the disc out again for this medium: vekudfs layout " + Quoted(layout.SourcePath(Layout::kRoot)) +
        " --media " + medium.name + " -o " + Quoted(request.layoutFile));
}

// The builder takes the root's source for the folder of the disc's root and
// reads every file below it from there: a file or a device there would give a
// disc without a file, or a failure only once the old disc is gone.
void RequireRootFolder(const std::string& layoutFile, const Layout& layout) {
    const std::string& root = layout.SourcePath(Layout::kRoot);
    using vekplatform::FileType;
    vekplatform::FileStatus info;
    if (int error = vekplatform::Status(root, info))
        throw std::runtime_error(vekudfs::Printable(layoutFile) + ": cannot use the root's source folder " +
                                 Quoted(root) + ": " + std::strerror(error));
    if (info.IsDirectory())
        return;
    const FileType type = info.type;
    const char* what = type == FileType::Regular                                            ? "a regular file"
                       : type == FileType::CharacterDevice || type == FileType::BlockDevice ? "a device"
                       : type == FileType::Pipe                                             ? "a pipe"
                       : type == FileType::Socket                                           ? "a socket"
                                                                                            : "something else";
    throw std::runtime_error(vekudfs::Printable(layoutFile) + ": the root's source " + Quoted(root) + " is " + what +
                             ", not a folder: set the root's \"source\" to the folder the disc is built from");
}

// The layout file, or with "-" the layout on standard input.
Layout ReadLayout(const std::string& path) {
    if (path != kStandardInput)
        return ReadLayoutJsonFile(path);
    errno = 0;
    const std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    if (std::cin.bad())
        throw LayoutError(std::string("cannot read the layout from standard input: ") +
                          std::strerror(errno != 0 ? errno : EIO));
    try {
        return ReadLayoutJson(text);
    } catch (const LayoutError& e) {
        throw LayoutError("standard input: " + e.Message(), e.Problems());
    }
}

DiscLayout FromLayoutFile(const DiscLayoutRequest& request) {
    Layout layout = ReadLayout(request.layoutFile);
    RequireRootFolder(request.layoutFile == kStandardInput ? std::string("standard input") : request.layoutFile,
                      layout);
    if (!request.volumeName.empty())
        layout.SetVolumeName(request.volumeName);
    if (!request.volumeSetName.empty())
        layout.SetVolumeSetName(request.volumeSetName);

    // The file keeps its layers: the medium must hold them as they are.
    std::optional<vekmedia::MediumProfile> medium = request.medium;
    bool chosen = false;
    // Fitted, the medium holds the layers as the file has them: its size is
    // what they need on one layer.
    if (request.fitMedium || (!medium && IsFitText(layout.MediaHint())))
        medium = FittedMedium(CheckLayers(layout, 1, 0).sectorsNeeded);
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
        if (plan.contentsNeeded <= plan.contentsCapacity) {
            Layout relaid = layout;
            const LayerPlan replanned = AssignLayers(relaid, medium->layer0Sectors, medium->layer1Sectors);
            if (replanned.fits)
                throw LayersForAnotherMedium(request, layout, plan, *medium);
            throw DoesNotFit(layout, replanned, *medium, chosen);
        }
        throw DoesNotFit(layout, plan, *medium, chosen);
    }
    return DiscLayout{std::move(layout), *medium, plan.warnings, {}, {}};
}

// File systems whose files do not report the size of what they hold: a file
// of proc shows 0 bytes and one of sysfs 4096, whatever reading it gives, and
// what it gives changes from one read to the next. A disc reads its files
// when it is exported or mounted and gives each the size the build saw, so
// such a file would be on it empty, cut short or padded with zeros. Only a
// copy of the bytes read would do, and the disc copies nothing: the build is
// refused. (vekplatform::SizelessFileSystemOf knows them.)
using vekplatform::SizelessFileSystemOf;

// Throws std::runtime_error naming the first file of the layout that lies on
// such a file system. The folder of each file tells, unless links were
// followed, which may lead from any folder to such a file: then each file is
// asked.
void RequireFilesThatReportTheirSize(const Layout& layout, bool eachFile) {
    for (const Layout::Folder& folder : layout.Folders()) {
        for (unsigned long child : folder.files) {
            const std::string file = folder.hostPath + "/" + layout.Name(child);
            if (const char* system = SizelessFileSystemOf(eachFile ? file : folder.hostPath))
                throw std::runtime_error("the source file " + Quoted(file) + " is on a " + system +
                                         " file system, whose files do not report the size of what they "
                                         "hold: the disc would hold it empty, cut short or padded with zeros; "
                                         "copy the files into an ordinary folder and build from there");
            if (!eachFile)
                break;
        }
    }
}

}  // namespace

DiscLayout MakeDiscLayout(const DiscLayoutRequest& request) {
    DiscLayout made = request.layoutFile.empty() ? FromFolder(request) : FromLayoutFile(request);
    RequireFilesThatReportTheirSize(made.layout, request.followSymlinks);
    if (!request.layoutFile.empty()) {
        // A folder's layout checked its names before the walk.
        if (std::vector<std::string> problems = VolumeNameProblems(made.layout); !problems.empty()) {
            const std::string first =
                (request.layoutFile == kStandardInput ? "standard input" : request.layoutFile) + ": " +
                problems.front();
            problems.erase(problems.begin());
            throw LayoutError(first, std::move(problems));
        }
        if (std::optional<std::string> warning = VolumeNameWarning(made.layout))
            made.warnings.push_back(std::move(*warning));
    }
    made.layout.SetMediaHint(made.medium.name);
    return made;
}

void SetRequestedMedium(DiscLayoutRequest& request, const std::string& text) {
    request.fitMedium = IsFitText(text);
    if (!request.fitMedium)
        request.medium = vekmedia::ParseMedium(text);
}

bool IsFittedMedium(const vekmedia::MediumProfile& medium) {
    return medium.name == kFitMedium;
}

std::string MediumDisplayName(const vekmedia::MediumProfile& medium) {
    if (IsFittedMedium(medium))
        return "fitted to the contents";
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

std::string DescribeExcluded(const DiscLayout& disc) {
    const auto counted = [](uint64_t count, const char* one, const char* many) {
        return FormatCount(count) + " " + (count == 1 ? one : many);
    };
    return counted(disc.excludedFiles, "file", "files") + " and " +
           counted(disc.excludedFolders, "folder", "folders");
}

std::string CheckMediumArgument(const std::string& text) {
    if (IsFitText(text))
        return {};
    try {
        vekmedia::ParseMedium(text);
        return {};
    } catch (const vekmedia::MediaError& error) {
        return error.what();
    }
}

}  // namespace vekapi
