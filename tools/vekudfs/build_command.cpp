#include "build_command.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "console.h"
#include "summary.h"
#include "vekudfs/disc.h"
#include "vekudfs/quote.h"

namespace vektool {

using vekudfs::Quoted;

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

int RunBuild(const BuildArguments& args) {
    vekudfs::BuildOptions options;
    options.outputFolder = args.outputDir;
    options.traceFile = args.traceFile;
    // Without --listing (or with --quiet) the listing is discarded.
    options.listing = args.quiet ? std::string() : args.listingFile;
    options.warning = [](const std::string& warning) { PrintWarning(warning); };
    vekudfs::CheckOutputFolder(args.sourceDir, options);
    const std::optional<FixedTime> fixedTime = ChooseFixedTime(args.date);
    if (fixedTime)
        options.fixedTime = fixedTime->seconds;

    vekudfs::LayoutOptions layoutOptions;
    layoutOptions.medium = args.media;
    layoutOptions.volumeName = args.volumeName;
    layoutOptions.volumeSetName = args.volumeSetName;
    layoutOptions.followSymlinks = args.followSymlinks;
    layoutOptions.excludePatterns = args.excludes;
    layoutOptions.outputFolder = args.outputDir;
    for (const std::string* file : {&args.traceFile, &args.listingFile})
        if (!file->empty() && *file != vekudfs::kStandardStream)
            layoutOptions.skipFiles.push_back(*file);
    vekudfs::DiscLayout disc = args.layoutFile.empty() ? vekudfs::DiscLayout::FromFolder(args.sourceDir, layoutOptions)
                                                       : vekudfs::DiscLayout::FromFile(args.layoutFile, layoutOptions);
    for (const std::string& warning : disc.Summary().warnings)
        PrintWarning(warning);

    const vekudfs::BuildResult built = vekudfs::BuildDisc(disc, options);
    BuildSummary summary;
    summary.mediumName = built.mediumDisplayName;
    summary.mediumSectors = built.discSectors;
    summary.files = built.files;
    summary.folders = built.folders;
    summary.layers = built.layers;
    summary.layerChangeSector = built.layerChangeSector;
    summary.firstFileOnLayer1 = built.firstFileOnLayer1;
    summary.imagePath = built.imagePath;
    summary.registrationPath = built.registrationPath;
    summary.exportedBytes = built.exportedBytes;
    if (!args.excludes.empty())
        summary.excluded = disc.Summary().excluded;
    if (fixedTime)
        summary.fixedTime = FormatUtc(fixedTime->seconds) + " (" + fixedTime->from + ")";
    errno = 0;
    std::cout << FormatSummary(summary) << std::flush;
    if (!std::cout) {
        PrintError(std::string("cannot write the summary to standard output: ") +
                   std::strerror(errno != 0 ? errno : EIO) + "; the disc was built and registered in " +
                   Quoted(built.outputFolder));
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
        ->check(CLI::Validator(vekudfs::CheckMedium, "", "MEDIA"));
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
        ->check(CLI::Validator(vekudfs::CheckExcludePattern, "", "PATTERN"))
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
