#include "layout_command.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "console.h"
#include "disc_layout.h"
#include "layout/exclude_patterns.h"
#include "layout/layout_json.h"
#include "media/medium.h"
#include "output_file.h"
#include "vekudfs/quote.h"

using vekudfs::Quoted;

namespace fs = std::filesystem;

namespace {

// "-o -": standard output, as without -o.
constexpr const char* kStandardOutputPath = "-";

// write(2) of the whole text, retried on EINTR and short writes; returns 0 or an errno.
int WriteAll(int fd, const std::string& text) {
    const char* bytes = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, bytes, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : EIO;
        bytes += written;
        left -= static_cast<std::size_t>(written);
    }
    return 0;
}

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
    struct stat existing {};
    const bool exists = ::lstat(path.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        const int fd = OpenOutputFile(path, 0666);
        if (fd < 0)
            throw failure(errno);
        const int error = WriteAll(fd, text);
        if (::close(fd) != 0 && error == 0)
            throw failure(errno);
        if (error != 0)
            throw failure(error);
        return;
    }

    // The rename replaces whatever has the name by then, a link included,
    // and writes through none.
    const fs::path target(path);
    int fd = -1;
    std::string temp;
    for (unsigned n = 0; fd < 0; ++n) {
        temp = (target.parent_path() / ("." + target.filename().string() + ".tmp-" +
                                         std::to_string(::getpid()) + "-" + std::to_string(n)))
                   .string();
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            throw failure(errno);
    }
    int error = exists && ::fchmod(fd, existing.st_mode & 07777) != 0 ? errno : 0;
    if (error == 0)
        error = WriteAll(fd, text);
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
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
