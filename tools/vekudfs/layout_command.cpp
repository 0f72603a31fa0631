#include "layout_command.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "console.h"
#include "disc_layout.h"
#include "layout/layout_json.h"
#include "media/medium.h"

namespace {

struct LayoutArguments {
    std::string sourceDir;
    std::string media;
    std::string outputFile;
    std::string volumeName;
    std::string volumeSetName;
    bool followSymlinks = false;
};

int RunLayout(const LayoutArguments& args) {
    DiscLayoutRequest request;
    request.sourceDir = args.sourceDir;
    if (!args.media.empty())
        request.medium = vekmedia::ParseMedium(args.media);
    request.volumeName = args.volumeName;
    request.volumeSetName = args.volumeSetName;
    request.followSymlinks = args.followSymlinks;
    if (!args.outputFile.empty())
        request.skipFiles.push_back(args.outputFile);
    const DiscLayout disc = MakeDiscLayout(request);
    for (const std::string& warning : disc.warnings)
        PrintWarning(warning);

    const std::string text = WriteLayoutJson(disc.layout);
    if (args.outputFile.empty()) {
        errno = 0;
        std::cout << text << std::flush;
        if (!std::cout)
            throw std::runtime_error(std::string("cannot write the layout to standard output: ") +
                                     std::strerror(errno != 0 ? errno : EIO));
        return kExitSuccess;
    }
    std::ofstream out(args.outputFile, std::ios::binary | std::ios::trunc);
    if (out)
        out << text;
    if (out)
        out.close();
    if (!out)
        throw std::runtime_error("cannot write the layout file '" + args.outputFile + "': " + std::strerror(errno));
    return kExitSuccess;
}

}  // namespace

Command AddLayoutCommand(CLI::App& tool) {
    auto args = std::make_shared<LayoutArguments>();
    CLI::App* sub = tool.add_subcommand("layout", "Print the layout 'build' would make, as a layout file");
    sub->add_option("SOURCE_DIR", args->sourceDir, "Folder whose contents become the disc")
        ->required()
        ->type_name("");
    sub->add_option("--media", args->media, "dvd+r, dvd-r, dvd+r-dl, dvd-r-dl, or sectors L0 or L0,L1")
        ->type_name("MEDIA")
        ->check(CLI::Validator(CheckMediumArgument, "", "MEDIA"));
    sub->add_option("-o,--output", args->outputFile, "Write the layout to FILE instead of standard output")
        ->type_name("FILE");
    sub->add_option("--volume", args->volumeName, "Volume name (default: the source folder's name)")
        ->type_name("NAME");
    sub->add_option("--volume-set", args->volumeSetName, "Volume set name (default: the volume name)")
        ->type_name("NAME");
    sub->add_flag("--follow-symlinks", args->followSymlinks, "Follow symbolic links instead of skipping them");
    sub->footer(
        "Lays SOURCE_DIR out as 'vekudfs build' would and prints the layout as a layout file\n"
        "(JSON, see docs/layout-format.md): every element with its kind, name, size, layer and\n"
        "source path, the tree, and the order of the data blocks on the disc, for the medium\n"
        "chosen as 'build' chooses it. Edit it and build from it with\n"
        "'vekudfs build --layout FILE'. SOURCE_DIR/_vek is left out, as 'build' leaves it out.\n"
        "\n"
        "Exit status: 0 written, 1 failed, 2 wrong usage.\n"
        "Example: vekudfs layout movie -o movie.json && vekudfs build --layout movie.json");
    return Command{sub, [args] { return RunLayout(*args); }};
}
