#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "internal.h"
#include "media/build_session.h"
#include "media/medium.h"
#include "media/output_lock.h"
#include "media/registration.h"
#include "output_file.h"
#include "platform/platform.h"
#include "stdout_redirect.h"
#include "vekudfs/disc_rules.h"
#include "vekudfs/quote.h"

namespace vekudfs {

namespace {

using vekapi::IsFittedMedium;
using vekapi::MediumDisplayName;
using vekapi::RefuseLinkToAFile;
using vekapi::StdoutRedirect;
using veklayout::ElementKind;
using veklayout::Layout;

namespace fs = std::filesystem;

// An output folder given with -o is checked before the layout work starts,
// so that a slip of typing costs no walk of a large tree: it is a folder that
// can be written, or it can be made, below its nearest existing folder. It is
// made (with its parents, as `mkdir -p`) only once the layout is done, when
// the default SOURCE_DIR/_vek is made too: a refused build makes nothing.
void RequireUsableOutputFolder(const std::string& outputDir) {
    fs::path existing = fs::absolute(outputDir).lexically_normal();
    bool missing = false;
    for (;;) {
        vekplatform::FileStatus info;
        const int error = vekplatform::Status(existing.string(), info);
        if (error == 0) {
            if (!info.IsDirectory())
                throw std::runtime_error(
                    missing ? "cannot make the output folder " + Quoted(outputDir) + ": " + Quoted(existing.string()) +
                                  " is not a folder"
                            : "the output folder " + Quoted(outputDir) + " is not a folder: choose a folder with -o");
            break;
        }
        if (error != ENOENT || existing == existing.root_path() || !existing.has_relative_path())
            throw std::runtime_error("cannot use the output folder " + Quoted(outputDir) + ": " + std::strerror(error));
        missing = true;
        existing = existing.parent_path();
    }
    if (int error = vekplatform::CanWriteInto(existing.string()))
        throw std::runtime_error(
            missing ? "cannot make the output folder " + Quoted(outputDir) + " in " + Quoted(existing.string()) + ": " +
                          std::strerror(error)
                    : "cannot write into the output folder " + Quoted(outputDir) + ": " + std::strerror(error));
}

void MakeOutputFolder(const std::string& outputDir) {
    std::error_code error;
    if (fs::is_directory(outputDir, error))
        return;
    if (!fs::create_directories(outputDir, error) && error)
        throw std::runtime_error("cannot make the output folder " + Quoted(outputDir) + ": " + error.message());
}

// The names a disc of ours leaves in its output folder: the image, the
// registration, the lock, and the registration's temporary file of a build
// that was killed.
bool IsOfADisc(const std::string& name) {
    return name == vekmedia::kImageFileName || name == vekmedia::kRegistrationFileName ||
           name == vekmedia::kLockFileName ||
           name.starts_with(std::string(".") + vekmedia::kRegistrationFileName + ".tmp-");
}

// The walk leaves the output folder off the disc, with everything in it. A
// folder given with -o inside the source folder is therefore refused unless it
// holds nothing but a disc of ours (and the trace and listing this build
// writes), so that `build ~ -o ~/Desktop` cannot drop the Desktop; the source
// folder itself is refused too, since the disc would then hold its own image.
// The default, SOURCE_DIR/_vek, is the tool's own and stays as it is.
// From a layout file, the walk is done and only the source folder itself is
// refused (insideToo false): the layout says what the disc holds, and a
// layout listing files of the output folder is refused on its own.
void RequireOutputApartFromSource(const std::string& sourceDir, const std::string& outputDir,
                                  const std::vector<std::string>& ownFiles, bool insideToo) {
    std::error_code error;
    const fs::path source = fs::weakly_canonical(fs::absolute(sourceDir), error);
    if (error)
        return;  // the layout work reports a source it cannot use
    const fs::path out = fs::weakly_canonical(fs::absolute(outputDir), error);
    if (error)
        return;
    if (out == source)
        throw std::runtime_error("the output folder " + Quoted(outputDir) +
                                 " is the source folder: the disc would hold "
                                 "its own image; choose a folder outside it with -o, or leave -o out for " +
                                 Quoted((source / "_vek").string()));
    const fs::path below = out.lexically_relative(source);
    if (!insideToo || below.empty() || *below.begin() == "..")
        return;
    std::vector<std::string> others;
    for (fs::directory_iterator entry(out, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (IsOfADisc(name))
            continue;
        bool own = false;
        for (const std::string& file : ownFiles) {
            std::error_code fileError;
            own = own || (!file.empty() && fs::weakly_canonical(fs::absolute(file), fileError) == entry->path());
        }
        if (!own)
            others.push_back(name);
    }
    if (others.empty())
        return;
    std::sort(others.begin(), others.end());
    std::string shown;
    for (std::size_t i = 0; i < others.size() && i < 5; ++i)
        shown += "\n" + Quoted((out / others[i]).string());
    if (others.size() > 5)
        shown += "\nand " + std::to_string(others.size() - 5) + " more";
    throw std::runtime_error("the output folder " + Quoted(outputDir) + " lies inside the source folder " +
                             Quoted(source.string()) + " and holds other files than a disc, which the build would "
                             "leave off the disc: choose an output folder outside the source (or an empty one), "
                             "or leave -o out for " + Quoted((source / "_vek").string()) + ":" + shown);
}

// The image builder takes its paths as Windows paths: it turns every
// backslash into a folder separator, takes a source path up to its first ":"
// for a drive name (and an output path whose second character is ":"), and
// registers the files below what follows. On this host those characters are
// plain name bytes, so such a path would make the builder write into, or
// register files of, another folder than the one named. On Windows the
// builder reads a path as the system does.
void RequirePathTheBuilderReadsAsIs(const std::string& path, const char* what, bool colonIsDrive) {
    if (vekplatform::kDrivePaths)
        return;
    if (path.find('\\') != std::string::npos)
        throw std::runtime_error("the " + std::string(what) + " " + Quoted(path) +
                                 " holds a backslash, which the image builder takes for a folder separator: "
                                 "rename or move the folder so that its path has none");
    if (colonIsDrive ? path.find(':') != std::string::npos : path.size() > 1 && path[1] == ':')
        throw std::runtime_error("the " + std::string(what) + " " + Quoted(path) +
                                 " holds ':', which the image builder takes for the end of a drive name: "
                                 "rename or move the folder so that its path has none");
}

// The trace and the listing are written while the library writes udfs.bin;
// one of them landing on udfs.bin (or on the registration) would mix its text
// into the disc.
void RequireApartFromTheDisc(const std::string& path, const char* what, const std::string& outputDir) {
    if (path.empty())
        return;
    std::error_code error;
    const fs::path file = fs::weakly_canonical(path, error);
    for (const char* name : {vekmedia::kImageFileName, vekmedia::kRegistrationFileName}) {
        std::error_code otherError;
        if (!error && file == fs::weakly_canonical(fs::path(outputDir) / name, otherError) && !otherError)
            throw std::runtime_error("the " + std::string(what) + " " + Quoted(path) + " would be the disc's " + name +
                                     ": choose another file name");
    }
}

// udfs.bin and udfs.map are written as files of their own, never through a
// symbolic link: a build run by another user (root) would overwrite what the
// link leads to. Replacing the link instead would move a disc its owner put
// elsewhere on purpose, so the build is refused.
void RequireNoLinkForTheDisc(const std::string& outputDir) {
    for (const char* name : {vekmedia::kImageFileName, vekmedia::kRegistrationFileName}) {
        const std::string path = (fs::path(outputDir) / name).string();
        vekplatform::FileStatus entry;
        if (vekplatform::LinkStatus(path, entry) == 0 && entry.IsSymbolicLink())
            throw std::runtime_error(Quoted(path) + " is a symbolic link, and the build writes " + name +
                                     " only as a file of its own, never through a link: remove the link, "
                                     "or choose another output folder with -o");
    }
}

// A layout file can list files of the output folder (it was made before the
// folder held anything, or by hand). The build rewrites udfs.bin there while
// the disc would take such a file's data from it, so the disc would not hold
// what it lists.
void RequireNothingFromTheOutputFolder(const Layout& layout, const std::string& outputDir) {
    std::error_code error;
    const fs::path root = fs::weakly_canonical(layout.SourcePath(Layout::kRoot), error);
    const fs::path out = error ? fs::path() : fs::weakly_canonical(outputDir, error);
    if (error)
        return;
    const fs::path below = out.lexically_relative(root);
    if (below.empty() || *below.begin() == "..")
        return;
    std::string offenders;
    for (unsigned long e = 1; e <= layout.ElementCount(); ++e) {
        if (!layout.IsFileOfAFolder(e))
            continue;
        const fs::path file = fs::path(layout.TreePath(e));
        const auto [end, unused] = std::mismatch(below.begin(), below.end(), file.begin(), file.end());
        if (end == below.end())
            offenders += "\n" + (root / file).string();
    }
    if (!offenders.empty())
        throw std::runtime_error("the layout puts files of the output folder " + Quoted(out.string()) +
                                 " on the disc, which the build rewrites: leave them out of the layout or "
                                 "choose another output folder:" + offenders);
}

BuildResult Summarise(const Layout& layout, const vekmedia::MediumProfile& medium,
                       const vekmedia::Registration& registration, const std::string& outputDir) {
    BuildResult summary;
    summary.mediumDisplayName = MediumDisplayName(medium);
    summary.discSectors = registration.discSectors;
    for (unsigned long e = 1; e <= layout.ElementCount(); ++e) {
        if (layout.IsFileOfAFolder(e))
            ++summary.files;
        else if (layout.Kind(e) == ElementKind::Directory && e != Layout::kRoot)
            ++summary.folders;
    }
    std::vector<SectorRun> runs;
    for (const vekmedia::Group& group : registration.groups)
        for (const vekmedia::Piece& piece : group.pieces)
            runs.push_back({piece.firstSector, piece.sectorCount});
    summary.layers = CountLayerUse(runs, registration.discSectors, medium.IsDualLayer());
    if (medium.IsDualLayer()) {
        // The builder puts the layer change at the middle of the disc.
        summary.layerChangeSector = registration.discSectors / 2;
        unsigned long first = 0;
        for (unsigned long e = 1; e <= layout.ElementCount(); ++e)
            if (layout.IsFileOfAFolder(e) && layout.BlockSize(e) != 0 &&
                layout.StartLsn(e) >= summary.layerChangeSector &&
                (first == 0 || layout.StartLsn(e) < layout.StartLsn(first)))
                first = e;
        if (first != 0)
            summary.firstFileOnLayer1 = vekudfs::Printable(layout.TreePath(first));
    }
    summary.outputFolder = outputDir;
    const fs::path shownDir = fs::absolute(outputDir).lexically_normal();
    summary.imagePath = (shownDir / vekmedia::kImageFileName).string();
    summary.registrationPath = (shownDir / vekmedia::kRegistrationFileName).string();
    if (IsFittedMedium(medium))
        summary.exportedBytes = registration.discSectors * vekudfs::kSectorSize;
    return summary;
}

}  // namespace

void CheckOutputFolder(const std::string& sourceFolder, const BuildOptions& options) {
    vekapi::Translated([&] {
        if (options.outputFolder.empty())
            return;
        RequireUsableOutputFolder(options.outputFolder);
        if (!sourceFolder.empty())
            RequireOutputApartFromSource(sourceFolder, options.outputFolder, {options.traceFile, options.listing},
                                         true);
    });
}

BuildResult BuildDisc(DiscLayout& layout, const BuildOptions& options) {
    return vekapi::Translated([&] {
        DiscLayout::Impl& impl = layout.Internals();
        vekapi::DiscLayout& disc = impl.disc;
        // A caller that did not check the folder before the layout work gets
        // the same checks now; for one that did, they hold still.
        if (!impl.sourceFolder.empty())
            CheckOutputFolder(impl.sourceFolder, options);
        const auto warn = [&options](const std::string& warning) {
            if (options.warning)
                options.warning(warning);
        };
        const std::string& sourceRoot = disc.layout.SourcePath(Layout::kRoot);
        RequirePathTheBuilderReadsAsIs(sourceRoot, "source folder", true);
        const std::string outputDir = options.outputFolder.empty() ? sourceRoot + "/_vek"
                                                                   : fs::absolute(options.outputFolder).string();
        RequirePathTheBuilderReadsAsIs(outputDir, "output folder", false);
        if (!impl.layoutFile.empty() && !options.outputFolder.empty())
            RequireOutputApartFromSource(sourceRoot, outputDir, {}, false);
        RequireNothingFromTheOutputFolder(disc.layout, outputDir);
        RequireApartFromTheDisc(options.traceFile, "trace file", outputDir);
        if (options.listing != kStandardStream)
            RequireApartFromTheDisc(options.listing, "listing file", outputDir);
        RequireNoLinkForTheDisc(outputDir);
        if (!options.traceFile.empty())
            RefuseLinkToAFile(options.traceFile, "trace file");
        if (!options.listing.empty() && options.listing != kStandardStream)
            RefuseLinkToAFile(options.listing, "listing file");
        MakeOutputFolder(outputDir);
        // Without a listing asked for, the listing is discarded: two lines
        // per data block would flood a terminal. kStandardStream keeps it on
        // standard output, still through the redirection so that a write that
        // failed there is reported as for a file. Opened before the session takes
        // the lock and discards the registration: a listing path that cannot be
        // created (a slip of typing) leaves the disc built earlier into the folder
        // as it was.
        std::optional<StdoutRedirect> listing;
        listing.emplace(options.listing);
        vekmedia::Medium medium(disc.medium);
        vekmedia::BuildSessionOptions session;
        session.traceFile = options.traceFile;
        session.fixedTime = options.fixedTime;
        session.walkedModificationTimes = disc.modificationTimes;
        session.walkedAttributes = disc.attributes;
        session.describeLibraryError = DescribeQueueEntry;
        const vekmedia::BuildSessionResult result = vekmedia::RunBuildSession(disc.layout, outputDir, medium, session);
        // The disc does not depend on the listing: one cut short is said, as a
        // trace that could not be created is.
        const std::string problem = listing->Restore();
        if (!problem.empty())
            warn(problem);
        std::fflush(stdout);
        if (!result.built)
            throw Error(Error::Kind::Failed, result.errors);
        for (const std::string& warning : result.warnings)
            warn(warning);
        return Summarise(disc.layout, disc.medium, *result.registration, outputDir);
    });
}

}  // namespace vekudfs
