#include "export_command.h"

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "console.h"
#include "media/export.h"
#include "media/media_error.h"
#include "media/output_lock.h"
#include "progress.h"
#include "summary.h"

namespace {

struct ExportArguments {
    std::string outputDir;
    std::string imagePath;
    bool force = false;
    bool quiet = false;
    bool noSync = false;
};

// Prints a media-layer failure; the changed sources follow its first line,
// one per line.
void PrintMediaError(const vekmedia::MediaError& error) {
    std::string text = error.what();
    if (error.GetKind() == vekmedia::MediaError::Kind::TargetExists)
        text += " (--force replaces it)";
    PrintError(text);
}

int RunExport(const ExportArguments& args) {
    using vekmedia::MediaError;
    // Holding the output folder's lock keeps a build from rewriting udfs.bin
    // while it is being copied. It is shared with other readers, so a mounted
    // disc can be exported too. A folder where no lock can be made (read-only,
    // or missing, which the export itself reports) cannot be built into either.
    std::optional<vekmedia::OutputLock> lock;
    try {
        lock.emplace(args.outputDir, vekmedia::OutputLock::Mode::Shared);
    } catch (const MediaError& error) {
        if (error.GetKind() == MediaError::Kind::Busy) {
            PrintMediaError(error);
            return kExitFailure;
        }
    }

    ProgressBar bar(std::cerr, WantProgressBar(args.quiet));
    vekmedia::ExportOptions options;
    options.force = args.force;
    options.syncToDisk = !args.noSync;
    options.progress = [&bar](uint64_t done, uint64_t total) { bar.Update(done, total); };
    try {
        vekmedia::ExportOutputFolder(args.outputDir, args.imagePath, options);
    } catch (const MediaError& error) {
        bar.Finish();
        PrintMediaError(error);
        return kExitFailure;
    }
    bar.Finish();

    if (!args.quiet) {
        struct stat info {};
        if (::stat(args.imagePath.c_str(), &info) == 0) {
            const auto size = static_cast<uint64_t>(info.st_size);
            const auto stored = static_cast<uint64_t>(info.st_blocks) * 512;
            std::cout << "Exported:      " << args.imagePath << " (" << FormatBytes(size) << ", "
                      << FormatCount(size / 2048) << " sectors; " << FormatBytes(stored) << " stored, the rest "
                      << "is sparse)\n";
        }
    }
    return kExitSuccess;
}

}  // namespace

Command AddExportCommand(CLI::App& tool) {
    auto args = std::make_shared<ExportArguments>();
    CLI::App* sub = tool.add_subcommand("export", "Write a built disc as one flat image file (sector x 2048)");
    sub->add_option("OUTDIR", args->outputDir, "Folder the disc was built into (udfs.bin, udfs.map)")
        ->required()
        ->type_name("");
    sub->add_option("IMAGE", args->imagePath, "Image file to write, for example disc.iso")->required()->type_name("");
    sub->add_flag("-f,--force", args->force, "Replace IMAGE when it exists");
    sub->add_flag("-q,--quiet", args->quiet, "No progress bar and no closing line");
    sub->add_flag("--no-sync", args->noSync, "Do not wait for IMAGE to reach the disk");
    sub->footer(
        "Writes the disc built into OUTDIR as one flat image file that any UDF reader opens and\n"
        "any burning program writes: byte = sector x 2048, sparse where the disc is zero. The\n"
        "sources are checked first: a file changed or gone since the build is named and nothing\n"
        "is written. IMAGE is never udfs.bin, udfs.map or a source file of the disc, and an\n"
        "existing IMAGE is replaced only with --force. The image is written under a temporary\n"
        "name and takes IMAGE's name only when complete; on failure nothing is left behind.\n"
        "It takes the name once its data are on the disk, so that a crash or a power cut cannot\n"
        "leave a partial IMAGE; with --no-sync it takes it as soon as the data are copied and\n"
        "leaves the writing to the system, as cp does (for a scratch image, or on a tmpfs).\n"
        "A progress bar is drawn on standard error when it is a terminal.\n"
        "\n"
        "Exit status: 0 exported, 1 failed, 2 wrong usage.\n"
        "Example: vekudfs export movie/_vek movie.iso");
    return Command{sub, [args] { return RunExport(*args); }};
}
