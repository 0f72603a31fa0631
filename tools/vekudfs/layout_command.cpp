/*
 * Registers the layout subcommand and runs it: a folder is laid out as a disc and the layout saved
 * where asked, with no disc built. The parser fills a shared record, checking the medium and the
 * exclude patterns as it goes, and the returned closure later copies that record into the
 * library's options. Standard output is kept for the layout, so warnings and the count of what was
 * left out go to standard error.
 */
#include "layout_command.h"

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "console.h"
#include "vekudfs/disc.h"

namespace vektool {

namespace {

struct LayoutArguments {
    std::string sourceDir;
    std::string media;
    std::string outputFile;
    std::string volumeName;
    std::string volumeSetName;
    bool followSymlinks = false;
    std::vector<std::string> excludes;
};

// Nothing is caught here: a folder that cannot be laid out ends the run with an exception before
// Save is reached, and the caller has to turn it into a message and a status.
int RunLayout(const LayoutArguments& args) {
    vekudfs::LayoutOptions options;
    // An empty text means that the option was not given; the defaults named in the help then
    // apply.
    options.medium = args.media;
    options.volumeName = args.volumeName;
    options.volumeSetName = args.volumeSetName;
    options.followSymlinks = args.followSymlinks;
    options.excludePatterns = args.excludes;
    // Must be the same path as the one given to Save below, since the layout is made with this
    // output in mind.
    options.saveTo = args.outputFile;
    const vekudfs::DiscLayout disc = vekudfs::DiscLayout::FromFolder(args.sourceDir, options);
    // Warnings come out before the layout is saved and do not change the exit status.
    for (const std::string& warning : disc.Summary().warnings)
        PrintWarning(warning);
    // Standard output may be the layout itself: the count goes to standard error.
    if (!args.excludes.empty())
        std::cerr << "Left out:      " << disc.Summary().excluded << " (--exclude)\n" << std::flush;
    disc.Save(args.outputFile);
    return kExitSuccess;
}

}  // namespace

Command AddLayoutCommand(CLI::App& tool) {
    auto args = std::make_shared<LayoutArguments>();
    CLI::App* sub = tool.add_subcommand("layout", "Print the layout 'build' would make, as a layout file");
    sub->add_option("SOURCE_DIR", args->sourceDir, "Folder whose contents become the disc")
        ->required()
        ->type_name("");
    // The check runs during parsing, so a bad medium is a usage error found before the folder is
    // read. By CLI11's convention the function returns an empty text to accept a value and the
    // complaint otherwise.
    sub->add_option("--media", args->media, "dvd+r, dvd-r, dvd+r-dl, dvd-r-dl, sectors L or L,L, or fit")
        ->type_name("MEDIA")
        ->check(CLI::Validator(vekudfs::CheckMedium, "", "MEDIA"));
    sub->add_option("-o,--output", args->outputFile, "Write the layout to FILE (- or none: standard output)")
        ->type_name("FILE");
    sub->add_option("--volume", args->volumeName, "Volume name (default: the source folder's name)")
        ->type_name("NAME");
    sub->add_option("--volume-set", args->volumeSetName, "Volume set name (default: the volume name)")
        ->type_name("NAME");
    sub->add_flag("--follow-symlinks", args->followSymlinks, "Follow symbolic links instead of skipping them");
    // Repeated options add to the vector instead of replacing its value, and the check is applied
    // to each pattern by itself.
    sub->add_option("--exclude", args->excludes, "Leave out what matches PATTERN (repeatable; see below)")
        ->type_name("PATTERN")
        ->check(CLI::Validator(vekudfs::CheckExcludePattern, "", "PATTERN"));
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
    // Runs after parsing; the captured pointer then leads to the values the parser stored.
    return Command{sub, [args] { return RunLayout(*args); }};
}

}  // namespace vektool
