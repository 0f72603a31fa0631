#include "layout_command.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "console.h"
#include "disc_layout.h"
#include "layout/exclude_patterns.h"
#include "layout/layout_json.h"
#include "media/medium.h"
#include "output_file.h"
#include "platform/platform.h"
#include "vekudfs/quote.h"

namespace vektool {

using veklayout::CheckExcludePattern;
using veklayout::WriteLayoutJson;

using vekudfs::Quoted;

namespace fs = std::filesystem;

namespace {

// "-o -": standard output, as without -o.
constexpr const char* kStandardOutputPath = "-";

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

struct LayoutArguments {
    std::string sourceDir;
    std::string media;
    std::string outputFile;
    std::string volumeName;
    std::string volumeSetName;
    bool followSymlinks = false;
    std::vector<std::string> excludes;
};

int RunLayout(const LayoutArguments& args) {
    DiscLayoutRequest request;
    request.sourceDir = args.sourceDir;
    if (!args.media.empty())
        SetRequestedMedium(request, args.media);
    request.volumeName = args.volumeName;
    request.volumeSetName = args.volumeSetName;
    request.followSymlinks = args.followSymlinks;
    request.excludePatterns = args.excludes;
    // A layout file gives the root's source alone; the files are read below it.
    request.recordSources = false;
    if (!args.outputFile.empty() && args.outputFile != kStandardOutputPath) {
        RefuseLinkToAFile(args.outputFile, "layout file");
        request.skipFiles.push_back(args.outputFile);
    }
    const DiscLayout disc = MakeDiscLayout(request);
    for (const std::string& warning : disc.warnings)
        PrintWarning(warning);
    // Standard output may be the layout itself: the count goes to standard error.
    if (!args.excludes.empty())
        std::cerr << "Left out:      " << DescribeExcluded(disc) << " (--exclude)\n" << std::flush;

    const std::string text = WriteLayoutJson(disc.layout);
    if (args.outputFile.empty() || args.outputFile == kStandardOutputPath) {
        errno = 0;
        std::cout << text << std::flush;
        if (!std::cout)
            throw std::runtime_error(std::string("cannot write the layout to standard output: ") +
                                     std::strerror(errno != 0 ? errno : EIO));
        return kExitSuccess;
    }
    WriteLayoutFile(args.outputFile, text);
    return kExitSuccess;
}

}  // namespace

Command AddLayoutCommand(CLI::App& tool) {
    auto args = std::make_shared<LayoutArguments>();
    CLI::App* sub = tool.add_subcommand("layout", "Print the layout 'build' would make, as a layout file");
    sub->add_option("SOURCE_DIR", args->sourceDir, "Folder whose contents become the disc")
        ->required()
        ->type_name("");
    sub->add_option("--media", args->media, "dvd+r, dvd-r, dvd+r-dl, dvd-r-dl, sectors L or L,L, or fit")
        ->type_name("MEDIA")
        ->check(CLI::Validator(CheckMediumArgument, "", "MEDIA"));
    sub->add_option("-o,--output", args->outputFile, "Write the layout to FILE (- or none: standard output)")
        ->type_name("FILE");
    sub->add_option("--volume", args->volumeName, "Volume name (default: the source folder's name)")
        ->type_name("NAME");
    sub->add_option("--volume-set", args->volumeSetName, "Volume set name (default: the volume name)")
        ->type_name("NAME");
    sub->add_flag("--follow-symlinks", args->followSymlinks, "Follow symbolic links instead of skipping them");
    sub->add_option("--exclude", args->excludes, "Leave out what matches PATTERN (repeatable; see below)")
        ->type_name("PATTERN")
        ->check(CLI::Validator(CheckExcludePattern, "", "PATTERN"));
    sub->footer(
        "Lays SOURCE_DIR out as 'vekudfs build' would and prints the layout as a layout file\n"
        "(JSON, see docs/layout-format.md, installed with the tool in share/doc/vekudfs): every\n"
        "element with its kind, name, size and layer, the root's source folder, the tree, and\n"
        "the order of the data blocks on the disc, for the medium chosen as 'build' chooses it.\n"
        "Edit it and build from it with 'vekudfs build --layout FILE' (--layout - reads it from\n"
        "standard input). SOURCE_DIR/_vek is left out, as 'build' leaves it out, and the volume\n"
        "names and --media fit are taken as 'build' takes them. FILE is replaced only by a whole\n"
        "new layout; a FILE that is a symbolic link to a file is refused (name the file itself).\n"
        "--exclude PATTERN leaves out what 'vekudfs build --exclude PATTERN' leaves out (see\n"
        "'vekudfs build --help'), and says on standard error how much that was.\n"
        "\n"
        "Exit status: 0 written, 1 failed, 2 wrong usage.\n"
        "Example: vekudfs layout movie -o movie.json && vekudfs build --layout movie.json");
    return Command{sub, [args] { return RunLayout(*args); }};
}

}  // namespace vektool
