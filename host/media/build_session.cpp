#include "media/build_session.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "layout/folder_layout.h"
#include "media/examine_ahead.h"
#include "media/file_runs.h"
#include "media/output_lock.h"
#include "platform/platform.h"
#include "vekudfs/build_disc_image.h"
#include "vekudfs/quote.h"

namespace fs = std::filesystem;

namespace vekmedia {

using veklayout::Layout;

namespace {

using vekudfs::Quoted;

// The image of an earlier build leaves the folder before the library writes
// the new one. Emptying a file of a few hundred megabytes frees its pages,
// which costs about as much as writing them, so the old image is unlinked and
// its pages are freed on a thread of their own while the build runs. Only a
// plain file with one name is taken away: the library rewrites a file with
// other names in place, as it always did (a link is refused before).
class OldImageRelease {
public:
    explicit OldImageRelease(const std::string& path) {
        vekplatform::OpenOptions options;
        options.noFollow = true;
        options.noWait = true;
        vekplatform::File file;
        if (file.Open(path, options) != 0)
            return;
        vekplatform::FileStatus info;
        if (file.GetStatus(info) != 0 || !info.IsRegular() || info.links != 1 || vekplatform::RemoveFile(path) != 0)
            return;
        try {
            closer_ = std::thread([held = std::move(file)]() mutable { held.Close(); });
        } catch (const std::system_error&) {
            // the file is closed as the thread that was to take it goes
        }
    }
    OldImageRelease(const OldImageRelease&) = delete;
    OldImageRelease& operator=(const OldImageRelease&) = delete;
    ~OldImageRelease() {
        if (closer_.joinable())
            closer_.join();
    }

private:
    std::thread closer_;
};

bool IsRegularFile(const std::string& path) {
    vekplatform::FileStatus info;
    return vekplatform::LinkStatus(path, info) == 0 && info.IsRegular();
}

// ---- sources changed while the disc is built --------------------------------
//
// The library examines each source file in its walk and writes the size it
// finds into the file's entry on the disc; the virtual DVD stamps the sources
// only after the walk (while the image is written, or when the writer is
// closed). A file rewritten in between would give a disc whose entry keeps the
// old size over the new bytes, with a stamp that passes every later check. So
// every file is taken as it was before the build and compared with its stamp
// after it: the two equal, the file did not change from before the walk to
// the stamp.

// The mtimeNs of a file that could not be examined before the build.
constexpr int64_t kNotExamined = INT64_MIN;

// Each source file's size and modification time before the build, at index
// element - 1, and what the builder records of it. From a folder the walk
// that made the layout gave them; from a layout file every file is examined
// now, on a few threads for many files.
class SourcesBefore {
public:
    SourcesBefore(const Layout& layout, const std::vector<Layout::Folder>& folders, std::span<const int64_t> walked,
                  std::span<const veklayout::WalkedAttributes> attributes)
        : layout_(layout), walked_(walked), attributes_(walked.empty() ? attributes.first(0) : attributes) {
        if (!walked_.empty())
            return;
        examined_.resize(layout_.ElementCount());
        examinedAttributes_.resize(layout_.ElementCount());
        std::size_t files = 0;
        for (const Layout::Folder& folder : folders)
            files += folder.files.size();
        const std::vector<FileRun> runs = RunsOf(folders.size(), [&folders](size_t f) { return folders[f].files.size(); });
        ExamineRuns(runs, files, [this, &folders](const FileRun& run) { Examine(folders[run.folder], run.first, run.end); });
        attributes_ = examinedAttributes_;
    }

    SourceStamp Of(unsigned long element) const {
        if (walked_.empty())
            return examined_[element - 1];
        return {layout_.Size(element), walked_[element - 1]};
    }

    // What the builder records of the file, as it was before the build;
    // false for one that could not be examined, or that the walk did not
    // give (the builder examines it itself).
    bool StatusOf(unsigned long element, IFld::SourceStatus& status) const {
        if (element == 0 || element > attributes_.size() || element > layout_.ElementCount() ||
            !attributes_[element - 1].walked)
            return false;
        const veklayout::WalkedAttributes& attributes = attributes_[element - 1];
        status.size = walked_.empty() ? examined_[element - 1].size : layout_.Size(element);
        status.mode = attributes.permissions;
        status.accessTime = attributes.accessedSeconds;
        status.modificationTime = veklayout::WholeSeconds(walked_.empty() ? examined_[element - 1].mtimeNs
                                                                          : walked_[element - 1]);
        return true;
    }

private:
    // Files [first, end) of folder.
    void Examine(const Layout::Folder& folder, size_t first, size_t end) noexcept {
        for (size_t f = first; f < end; ++f) {
            const unsigned long file = folder.files[f];
            vekplatform::FileStatus info;
            std::string path;
            try {
                path = folder.hostPath + "/" + layout_.Name(file);
            } catch (const std::exception&) {
                examined_[file - 1] = SourceStamp{0, kNotExamined};
                continue;
            }
            if (vekplatform::Status(path, info) != 0) {
                examined_[file - 1] = SourceStamp{0, kNotExamined};
                continue;
            }
            examined_[file - 1] = SourceStamp{info.size, info.modifiedNs};
            examinedAttributes_[file - 1] = veklayout::WalkedAttributesOf(info);
        }
    }

    const Layout& layout_;
    std::span<const int64_t> walked_;
    std::span<const veklayout::WalkedAttributes> attributes_;
    std::vector<SourceStamp> examined_;
    std::vector<veklayout::WalkedAttributes> examinedAttributes_;
};

// Throws std::runtime_error naming every registered source whose stamp is not
// what the file was before the build. The builder registers the output
// folder's group first, then one group per folder of the layout in its walk
// order (Layout::Folders), each with the folder's files in order: so a piece
// is the file at its place, and one registered elsewhere is one the layout
// does not have.
void RequireSourcesUnchangedDuringBuild(const Layout& layout, const std::vector<Layout::Folder>& folders,
                                        const SourcesBefore& before, const Registration& registration) {
    std::string changed;
    std::size_t count = 0;
    for (std::size_t g = 0; g < registration.groups.size(); ++g) {
        const Group& group = registration.groups[g];
        const Layout::Folder* folder = nullptr;
        for (std::size_t p = 0; p < group.pieces.size(); ++p) {
            const Piece& piece = group.pieces[p];
            if (!piece.source)
                continue;
            if (folder == nullptr && g != 0 && g - 1 < folders.size() &&
                FolderKey(folders[g - 1].hostPath) == FolderKey(group.directory))
                folder = &folders[g - 1];
            const unsigned long file =
                folder != nullptr && p < folder->files.size() && layout.Name(folder->files[p]) == piece.fileName
                    ? folder->files[p]
                    : 0;
            std::string what;
            if (file == 0) {
                what = "registered, but the layout has no such file";
            } else if (const SourceStamp was = before.Of(file); was != *piece.source) {
                if (was.mtimeNs == kNotExamined)
                    what = "could not be examined when the build started";
                else if (was.size != piece.source->size)
                    what = "size was " + std::to_string(was.size) + " bytes when the build started, now " +
                           std::to_string(piece.source->size);
                else
                    what = "modified while the disc was built";
            }
            if (!what.empty()) {
                ++count;
                changed += "\n" + Quoted(PiecePath(group, piece)) + ": " + what;
            }
        }
    }
    if (count != 0)
        throw std::runtime_error(std::to_string(count) + (count == 1 ? " source file" : " source files") +
                                 " changed while the disc was built, so the disc would not hold "
                                 "what it lists; build it again:" +
                                 changed);
}

std::string DescribePlainly(const ErrorEntry& entry) {
    return "the build failed with error " + std::to_string(entry.code) +
           (entry.text ? " (" + *entry.text + ")" : std::string());
}

// The session up to the saved registration; throws for a failure that is
// its own message (a lock held elsewhere, a registration that cannot be
// discarded, is unusable or cannot be saved).
BuildSessionResult Run(Layout& layout, const std::string& outputDir, Medium& medium,
                       const BuildSessionOptions& options) {
    BuildSessionResult result;
    const std::string noDisc = "no disc was made: nothing was registered in " + Quoted(outputDir);
    const std::string mapPath = RegistrationPath(outputDir);
    std::optional<OutputLock> lock;
    std::optional<OldImageRelease> oldImage;
    std::error_code error;
    if (fs::is_directory(outputDir, error)) {
        lock.emplace(outputDir);
        RemoveStaleRegistrationTemporaries(outputDir);
        // Gone before udfs.bin is rewritten: a build that fails from here on
        // leaves no registration that pairs with a partly written image.
        DiscardRegistration(mapPath);
        oldImage.emplace((fs::path(outputDir) / kImageFileName).string());
    }

    // The library says nothing when it cannot create the trace file, so an
    // earlier trace goes first (the library would truncate it anyway): a trace
    // that is there after the build is this build's.
    if (!options.traceFile.empty() && IsRegularFile(options.traceFile))
        vekplatform::RemoveFile(options.traceFile);

    const std::vector<Layout::Folder> folders = layout.Folders();
    const SourcesBefore sourcesBefore(layout, folders, options.walkedModificationTimes, options.walkedAttributes);
    CErrorQueue::Clear();
    int built;
    {
        CBuildUdfImage builder;
        if (options.fixedTime)
            builder.SetFixedTime(*options.fixedTime);
        // The builder records each file as it was before the build, which
        // the stamps are compared with.
        ExamineAheadLayout examined(layout, medium.Dvd(), folders,
                                    [&sourcesBefore](unsigned long element, IFld::SourceStatus& status) {
                                        return sourcesBefore.StatusOf(element, status);
                                    });
        built = builder.Build(examined, outputDir.c_str(), &medium,
                              options.traceFile.empty() ? nullptr : options.traceFile.c_str());
    }
    const std::vector<ErrorEntry> entries = CErrorQueue::Take();
    if (built != 0 || !entries.empty()) {
        for (const ErrorEntry& entry : entries)
            result.errors.push_back(options.describeLibraryError ? options.describeLibraryError(entry)
                                                                 : DescribePlainly(entry));
        if (entries.empty())
            result.errors.push_back("the build failed without a message from the library");
        result.errors.push_back(noDisc);
        return result;
    }

    const Registration& registration = medium.Dvd().GetRegistration();
    try {
        RequireSourcesUnchangedDuringBuild(layout, folders, sourcesBefore, registration);
    } catch (const std::runtime_error& changed) {
        result.errors = {changed.what(), noDisc};
        return result;
    }
    SaveRegistration(registration, mapPath);
    if (!options.traceFile.empty() && !IsRegularFile(options.traceFile))
        result.warnings.push_back("the trace file " + Quoted(options.traceFile) +
                                  " could not be created; the disc was built without it");
    result.built = true;
    result.registration = &registration;
    return result;
}

}  // namespace

BuildSessionResult RunBuildSession(Layout& layout, const std::string& outputDir, Medium& medium,
                                   const BuildSessionOptions& options) {
    try {
        return Run(layout, outputDir, medium, options);
    } catch (const std::exception& failure) {
        BuildSessionResult result;
        result.errors.push_back(failure.what());
        return result;
    }
}

}  // namespace vekmedia
