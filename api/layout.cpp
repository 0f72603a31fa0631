#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "internal.h"
#include "layout/exclude_patterns.h"
#include "layout/folder_layout.h"
#include "layout/layout_json.h"
#include "output_file.h"
#include "platform/platform.h"
#include "vekudfs/disc_rules.h"
#include "vekudfs/quote.h"

namespace vekudfs {

namespace {

using vekapi::OpenOutputFile;
using vekapi::RefuseLinkToAFile;
using veklayout::ElementKind;
using veklayout::Layout;

// A layout file may have been edited by hand: it is replaced only by a whole
// new one. The text goes to a new file beside it, which is renamed over it
// once written and synced; on failure the new file goes and the old one stays.
// A path that names something other than a regular file (/dev/stdout, a pipe)
// is written to in place: there is no file to keep, and a rename would replace
// the device node or the pipe. A symbolic link to a regular file (or to
// nothing) is refused: the file it leads to is not replaced, and neither is
// the link.
void WriteLayoutFile(const std::string& path, const std::string& text) {
    const auto failure = [&path](int error) {
        return std::runtime_error("cannot write the layout file " + Quoted(path) + ": " + std::strerror(error));
    };
    RefuseLinkToAFile(path, "layout file");
    vekplatform::FileStatus existing;
    const bool exists = vekplatform::LinkStatus(path, existing) == 0;
    if (exists && !existing.IsRegular()) {
        vekplatform::File file;
        if (int error = OpenOutputFile(path, 0666, file))
            throw failure(error);
        const int error = file.WriteAll(text.data(), text.size());
        if (int closeError = file.Close(); closeError != 0 && error == 0)
            throw failure(closeError);
        if (error != 0)
            throw failure(error);
        return;
    }

    // The rename replaces whatever has the name by then, a link included,
    // and writes through none.
    vekplatform::TempFile temp;
    if (int error = vekplatform::CreateTempBeside(path, "tmp", 0666, temp))
        throw failure(error);
    int error = exists ? temp.file.SetPermissions(existing.permissions) : 0;
    if (error == 0)
        error = temp.file.WriteAll(text.data(), text.size());
    if (error == 0)
        error = temp.file.Flush();
    if (int closeError = temp.file.Close(); closeError != 0 && error == 0)
        error = closeError;
    if (error == 0)
        error = vekplatform::Rename(temp.path, path);
    if (error != 0) {
        vekplatform::RemoveFile(temp.path);
        throw failure(error);
    }
}

LayoutSummary Summarise(const vekapi::DiscLayout& disc) {
    const Layout& layout = disc.layout;
    LayoutSummary summary;
    for (unsigned long e = 1; e <= layout.ElementCount(); ++e) {
        if (layout.IsFileOfAFolder(e))
            ++summary.files;
        else if (layout.Kind(e) == ElementKind::Directory && e != Layout::kRoot)
            ++summary.folders;
    }
    const vekmedia::MediumProfile& medium = disc.medium;
    summary.mediumName = medium.name;
    summary.mediumDisplayName = vekapi::MediumDisplayName(medium);
    summary.mediumSectors = VolumeSectors(medium.TotalSectors());
    summary.sectorsNeeded = veklayout::CheckLayers(layout, medium.layer0Sectors, medium.layer1Sectors).sectorsNeeded;
    summary.dualLayer = medium.IsDualLayer();
    // The builder puts the layer change at the middle of the disc.
    if (summary.dualLayer)
        summary.layerChangeSector = summary.mediumSectors / 2;
    summary.excludedFiles = disc.excludedFiles;
    summary.excludedFolders = disc.excludedFolders;
    summary.excluded = vekapi::DescribeExcluded(disc);
    summary.warnings = disc.warnings;
    return summary;
}

vekapi::DiscLayoutRequest Request(const LayoutOptions& options) {
    vekapi::DiscLayoutRequest request;
    if (!options.medium.empty())
        vekapi::SetRequestedMedium(request, options.medium);
    request.volumeName = options.volumeName;
    request.volumeSetName = options.volumeSetName;
    // The builder reads the root's source path alone, and a layout file gives it alone.
    request.recordSources = false;
    return request;
}

}  // namespace

DiscLayout::DiscLayout(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DiscLayout::DiscLayout(DiscLayout&&) noexcept = default;
DiscLayout& DiscLayout::operator=(DiscLayout&&) noexcept = default;
DiscLayout::~DiscLayout() = default;

DiscLayout DiscLayout::FromFolder(const std::string& folder, const LayoutOptions& options) {
    return vekapi::Translated([&] {
        if (!options.saveTo.empty() && options.saveTo != kStandardStream)
            vekapi::RefuseLinkToAFile(options.saveTo, "layout file");
        vekapi::DiscLayoutRequest request = Request(options);
        request.sourceDir = folder;
        request.followSymlinks = options.followSymlinks;
        request.excludePatterns = options.excludePatterns;
        request.outputDir = options.outputFolder;
        request.skipFiles = options.skipFiles;
        if (!options.saveTo.empty() && options.saveTo != kStandardStream)
            request.skipFiles.push_back(options.saveTo);
        auto impl = std::make_unique<Impl>(Impl{vekapi::MakeDiscLayout(request), {}, folder, {}});
        impl->summary = Summarise(impl->disc);
        return DiscLayout(std::move(impl));
    });
}

DiscLayout DiscLayout::FromFile(const std::string& layoutFile, const LayoutOptions& options) {
    return vekapi::Translated([&] {
        if (!options.saveTo.empty() && options.saveTo != kStandardStream)
            vekapi::RefuseLinkToAFile(options.saveTo, "layout file");
        vekapi::DiscLayoutRequest request = Request(options);
        request.layoutFile = layoutFile;
        auto impl = std::make_unique<Impl>(Impl{vekapi::MakeDiscLayout(request), {}, {}, layoutFile});
        impl->summary = Summarise(impl->disc);
        return DiscLayout(std::move(impl));
    });
}

const LayoutSummary& DiscLayout::Summary() const {
    return impl_->summary;
}

std::string DiscLayout::Text() const {
    return vekapi::Translated([&] { return veklayout::WriteLayoutJson(impl_->disc.layout); });
}

void DiscLayout::Save(const std::string& path) const {
    vekapi::Translated([&] {
        const std::string text = veklayout::WriteLayoutJson(impl_->disc.layout);
        if (path.empty() || path == kStandardStream) {
            errno = 0;
            std::cout << text << std::flush;
            if (!std::cout)
                throw std::runtime_error(std::string("cannot write the layout to standard output: ") +
                                         std::strerror(errno != 0 ? errno : EIO));
            return;
        }
        WriteLayoutFile(path, text);
    });
}

std::string CheckMedium(const std::string& text) {
    return vekapi::CheckMediumArgument(text);
}

std::string CheckExcludePattern(const std::string& pattern) {
    return veklayout::CheckExcludePattern(pattern);
}

}  // namespace vekudfs
