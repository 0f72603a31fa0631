#include "build_command.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "console.h"
#include "disc_layout.h"
#include "layout/exclude_patterns.h"
#include "media/build_session.h"
#include "media/medium.h"
#include "media/output_lock.h"
#include "media/registration.h"
#include "output_file.h"
#include "platform/platform.h"
#include "stdout_redirect.h"
#include "summary.h"
#include "vekudfs/disc_rules.h"
#include "vekudfs/quote.h"

namespace vektool {

using veklayout::CheckExcludePattern;
using veklayout::ElementKind;
using veklayout::Layout;

using vekudfs::Quoted;

namespace fs = std::filesystem;

namespace {

struct BuildArguments {
    std::string sourceDir;
    std::string layoutFile;
    std::string outputDir;
    std::string media;
    std::string volumeName;
    std::string volumeSetName;
    std::string traceFile;
    std::string listingFile;
    bool quiet = false;
    bool followSymlinks = false;
    std::string date;  // --date SECONDS; empty: SOURCE_DATE_EPOCH, if set
    std::vector<std::string> excludes;
};

// The latest time --date and SOURCE_DATE_EPOCH take: the volume set
// identifier holds the build time as eight hexadecimal digits.
constexpr uint64_t kLatestFixedTime = 0xFFFFFFFF;

// Seconds since 1970 as a decimal number from 0 to kLatestFixedTime, or
// nothing.
std::optional<int64_t> ParseSeconds(const std::string& text) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const uint64_t value = std::stoull(text);
    if (value > kLatestFixedTime)
        return std::nullopt;
    return static_cast<int64_t>(value);
}

// The fixed build time, from --date or else from SOURCE_DATE_EPOCH (the
// variable of reproducible builds), and where it came from; nothing when
// neither is set (an empty SOURCE_DATE_EPOCH counts as not set).
struct FixedTime {
    int64_t seconds = 0;
    std::string from;
};

std::optional<FixedTime> ChooseFixedTime(const std::string& dateArgument) {
    if (!dateArgument.empty())
        return FixedTime{*ParseSeconds(dateArgument), "--date"};
    const char* environment = std::getenv("SOURCE_DATE_EPOCH");
    if (environment == nullptr || *environment == '\0')
        return std::nullopt;
    const std::optional<int64_t> seconds = ParseSeconds(environment);
    if (!seconds)
        throw std::runtime_error("SOURCE_DATE_EPOCH is " + Quoted(environment) +
                                 ", not a count of seconds since 1970 from 0 to " +
                                 std::to_string(kLatestFixedTime) + "; set it right or unset it");
    return FixedTime{*seconds, "SOURCE_DATE_EPOCH"};
}

std::string CheckDateArgument(const std::string& text) {
    return ParseSeconds(text) ? std::string()
                              : "--date takes seconds since 1970 (UTC), from 0 to " +
                                    std::to_string(kLatestFixedTime) + ": " + Quoted(text);
}

// "2023-11-14 22:13:20 UTC".
std::string FormatUtc(int64_t seconds) {
    std::tm utc{};
    char text[64] = "?";
    if (vekplatform::UtcTime(seconds, utc))
        std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S UTC", &utc);
    return text;
}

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

BuildSummary Summarise(const Layout& layout, const vekmedia::MediumProfile& medium,
                       const vekmedia::Registration& registration, const std::string& outputDir) {
    BuildSummary summary;
    summary.mediumName = MediumDisplayName(medium);
    summary.mediumSectors = registration.discSectors;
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
    const fs::path shownDir = fs::absolute(outputDir).lexically_normal();
    summary.imagePath = (shownDir / vekmedia::kImageFileName).string();
    summary.registrationPath = (shownDir / vekmedia::kRegistrationFileName).string();
    if (IsFittedMedium(medium))
        summary.exportedBytes = registration.discSectors * vekudfs::kSectorSize;
    return summary;
}

int RunBuild(const BuildArguments& args) {
    if (!args.outputDir.empty()) {
        RequireUsableOutputFolder(args.outputDir);
        if (!args.sourceDir.empty())
            RequireOutputApartFromSource(args.sourceDir, args.outputDir, {args.traceFile, args.listingFile}, true);
    }
    const std::optional<FixedTime> fixedTime = ChooseFixedTime(args.date);
    DiscLayoutRequest request;
    request.sourceDir = args.sourceDir;
    request.layoutFile = args.layoutFile;
    if (!args.media.empty())
        SetRequestedMedium(request, args.media);
    request.volumeName = args.volumeName;
    request.volumeSetName = args.volumeSetName;
    request.followSymlinks = args.followSymlinks;
    request.excludePatterns = args.excludes;
    // The builder reads the root's source path alone.
    request.recordSources = false;
    request.outputDir = args.outputDir;
    for (const std::string* file : {&args.traceFile, &args.listingFile})
        if (!file->empty() && *file != StdoutRedirect::kStandardOutput)
            request.skipFiles.push_back(*file);
    DiscLayout disc = MakeDiscLayout(request);
    for (const std::string& warning : disc.warnings)
        PrintWarning(warning);

    const std::string& sourceRoot = disc.layout.SourcePath(Layout::kRoot);
    RequirePathTheBuilderReadsAsIs(sourceRoot, "source folder", true);
    std::string outputDir = args.outputDir.empty() ? sourceRoot + "/_vek" : fs::absolute(args.outputDir).string();
    RequirePathTheBuilderReadsAsIs(outputDir, "output folder", false);
    if (!args.layoutFile.empty() && !args.outputDir.empty())
        RequireOutputApartFromSource(sourceRoot, outputDir, {}, false);
    RequireNothingFromTheOutputFolder(disc.layout, outputDir);
    RequireApartFromTheDisc(args.traceFile, "trace file", outputDir);
    if (args.listingFile != StdoutRedirect::kStandardOutput)
        RequireApartFromTheDisc(args.listingFile, "listing file", outputDir);
    RequireNoLinkForTheDisc(outputDir);
    if (!args.traceFile.empty())
        RefuseLinkToAFile(args.traceFile, "trace file");
    if (!args.listingFile.empty() && args.listingFile != StdoutRedirect::kStandardOutput)
        RefuseLinkToAFile(args.listingFile, "listing file");
    MakeOutputFolder(outputDir);
    // Without --listing (or with --quiet) the listing is discarded: two lines
    // per data block would flood a terminal. "--listing -" keeps it on
    // standard output, still through the redirection so that a write that
    // failed there is reported as for a file. Opened before the session takes
    // the lock and discards the registration: a listing path that cannot be
    // created (a slip of typing) leaves the disc built earlier into the folder
    // as it was.
    std::optional<StdoutRedirect> listing;
    listing.emplace(args.quiet ? std::string() : args.listingFile);
    vekmedia::Medium medium(disc.medium);
    vekmedia::BuildSessionOptions options;
    options.traceFile = args.traceFile;
    if (fixedTime)
        options.fixedTime = fixedTime->seconds;
    options.walkedModificationTimes = disc.modificationTimes;
    options.walkedAttributes = disc.attributes;
    options.describeLibraryError = DescribeQueueEntry;
    const vekmedia::BuildSessionResult session = vekmedia::RunBuildSession(disc.layout, outputDir, medium, options);
    // The disc does not depend on the listing: one cut short is said, as a
    // trace that could not be created is.
    if (listing) {
        const std::string problem = listing->Restore();
        if (!problem.empty())
            PrintWarning(problem);
    }
    std::fflush(stdout);
    if (!session.built) {
        for (const std::string& error : session.errors)
            PrintError(error);
        return kExitFailure;
    }
    for (const std::string& warning : session.warnings)
        PrintWarning(warning);
    const vekmedia::Registration& registration = *session.registration;
    BuildSummary summary = Summarise(disc.layout, disc.medium, registration, outputDir);
    if (!args.excludes.empty())
        summary.excluded = DescribeExcluded(disc);
    if (fixedTime)
        summary.fixedTime = FormatUtc(fixedTime->seconds) + " (" + fixedTime->from + ")";
    errno = 0;
    std::cout << FormatSummary(summary) << std::flush;
    if (!std::cout) {
        PrintError(std::string("cannot write the summary to standard output: ") +
                   std::strerror(errno != 0 ? errno : EIO) + "; the disc was built and registered in " +
                   Quoted(outputDir));
        return kExitFailure;
    }
    return kExitSuccess;
}

}  // namespace

Command AddBuildCommand(CLI::App& tool) {
    auto args = std::make_shared<BuildArguments>();
    CLI::App* sub = tool.add_subcommand("build", "Build a folder (or a layout file) into a virtual DVD");
    auto* source = sub->add_option("SOURCE_DIR", args->sourceDir, "Folder whose contents become the disc")
                       ->type_name("");
    auto* layout = sub->add_option("--layout", args->layoutFile,
                                   "Build from this layout file (- for standard input) instead of a folder")
                       ->type_name("LAYOUT.json");
    source->excludes(layout);
    sub->add_option("-o,--output", args->outputDir, "Folder for udfs.bin and udfs.map; made when missing")
        ->type_name("OUTDIR");
    sub->add_option("--media", args->media, "dvd+r, dvd-r, dvd+r-dl, dvd-r-dl, sectors L or L,L, or fit")
        ->type_name("MEDIA")
        ->check(CLI::Validator(CheckMediumArgument, "", "MEDIA"));
    sub->add_option("--volume", args->volumeName, "Volume name (default: the source folder's name)")
        ->type_name("NAME");
    sub->add_option("--volume-set", args->volumeSetName, "Volume set name (default: the volume name)")
        ->type_name("NAME");
    sub->add_option("--trace", args->traceFile, "Also write a trace of every record written")->type_name("FILE");
    auto* listing = sub->add_option("--listing", args->listingFile,
                                    "Write the listing of data blocks to FILE (- for standard output)")
                        ->type_name("FILE");
    auto* quiet = sub->add_flag("-q,--quiet", args->quiet, "No listing, as without --listing (the summary stays)");
    listing->excludes(quiet);
    sub->add_flag("--follow-symlinks", args->followSymlinks, "Follow symbolic links instead of skipping them")
        ->excludes(layout);
    sub->add_option("--exclude", args->excludes, "Leave out what matches PATTERN (repeatable; see below)")
        ->type_name("PATTERN")
        ->check(CLI::Validator(CheckExcludePattern, "", "PATTERN"))
        ->excludes(layout);
    sub->add_option("--date", args->date, "Record SECONDS since 1970 (UTC) in place of the clock")
        ->type_name("SECONDS")
        ->check(CLI::Validator(CheckDateArgument, "", "SECONDS"));
    sub->footer(
        "Lays SOURCE_DIR out as a DVD, or reads the layout from LAYOUT.json (as 'vekudfs layout'\n"
        "writes it), and builds the disc into OUTDIR: udfs.bin holds the UDF file-system\n"
        "structures, udfs.map (the registration) says which source file supplies which sectors.\n"
        "File data are not copied; 'vekudfs export' makes a flat image file from the two.\n"
        "\n"
        "Exactly one of SOURCE_DIR and --layout is given. The default OUTDIR is SOURCE_DIR/_vek,\n"
        "made when missing and left out of the disc; an OUTDIR given with -o is made when missing\n"
        "(with its parents), and refused before the layout work when it cannot be made or\n"
        "written, or when it lies inside SOURCE_DIR and holds other files than a disc (the build\n"
        "would leave them off the disc). The default medium is the smallest single-layer one the\n"
        "disc fits on, else the dual-layer one; a disc that fits none is refused before anything\n"
        "is written. --media fit makes a single-layer medium of just the sectors the disc needs,\n"
        "for an image to keep or burn rather than a whole DVD's worth; the summary says its size.\n"
        "A volume name the disc would drop is refused: more than 126 bytes once encoded (one\n"
        "byte a character up to U+00FF, else two), a volume set name of more than 110 (94), or a\n"
        "character above U+FFFF; a volume name of more than 30 bytes is built with a warning.\n"
        "\n"
        "The tool prints a summary of the disc on standard output. The library's listing of the\n"
        "data blocks (two lines each) is written only with --listing FILE, or --listing - for\n"
        "standard output; a listing cut short is a warning (on standard output: status 1, as the\n"
        "summary cannot be written either). On failure every error is printed on standard error,\n"
        "one line each, and OUTDIR holds no registration: an older udfs.map is removed before\n"
        "the build starts, a new one is saved only on success.\n"
        "\n"
        "Nothing is written through a symbolic link: a link at OUTDIR/udfs.bin or udfs.map, or\n"
        "at the --trace or --listing FILE, is refused (one to a device or a pipe is written\n"
        "through). With --follow-symlinks, a folder reached through links more than 16 times\n"
        "is refused.\n"
        "\n"
        "--exclude PATTERN leaves out every file or folder whose path below SOURCE_DIR matches\n"
        "the shell pattern, as rsync --exclude matches: a pattern without '/' is matched against\n"
        "each name at any depth ('*.bak', '.git'), one with '/' against the path's tail ('docs/\n"
        "*.tmp'), from SOURCE_DIR on when it starts with '/' ('/build'); a trailing '/' matches\n"
        "folders only; '*' and '?' stop at '/', '**' does not. A folder left out is left out\n"
        "whole; the summary counts what was left out.\n"
        "\n"
        "With --date SECONDS, or SOURCE_DATE_EPOCH set in the environment (--date wins), the\n"
        "disc records that time in UTC wherever it would record the clock (the recording\n"
        "times, the volume set identifier) and records every file time later than it as it,\n"
        "all times in UTC: two builds of one tree then give the same udfs.bin, and udfs.map\n"
        "differs only in the times of the host's files it records.\n"
        "\n"
        "Exit status: 0 built, 1 failed, 2 wrong usage.\n"
        "Example: vekudfs build movie --media dvd+r --quiet && vekudfs export movie/_vek movie.iso");
    sub->callback([args] {
        if (args->sourceDir.empty() && args->layoutFile.empty())
            throw CLI::RequiredError("SOURCE_DIR or --layout");
    });
    return Command{sub, [args] { return RunBuild(*args); }};
}

}  // namespace vektool
