/*
 * Registers the export subcommand and runs it. The parser fills a shared record of arguments,
 * which the returned closure reads once the command line is complete. The run turns that record
 * into export options, with callbacks that feed the progress bar and any checksums while bytes are
 * copied, and then exports either to a file or to standard output. Text for the user moves to
 * standard error when the image itself takes standard output, so that the two do not mix.
 */
#include "export_command.h"

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "checksum.h"
#include "console.h"
#include "progress.h"
#include "summary.h"
#include "vekudfs/disc.h"
#include "vekudfs/disc_rules.h"

namespace vektool {

namespace {

// CLI11 writes parsed values straight into these fields, so the record must stay at one address
// from registration until parsing is over.
struct ExportArguments {
    std::string outputDir;
    std::string imagePath;
    bool force = false;
    bool quiet = false;
    bool noSync = false;
    bool sha256 = false;
    bool md5 = false;
    bool trustFolder = false;
};

// IMAGE that means standard output. /dev/stdout is taken as it too: opened by
// its name it would be a link to a file whenever standard output is redirected to one.
bool IsStandardOutput(const std::string& imagePath) {
    // The match is on the exact text: another name for the same stream, such as /dev/fd/1, is
    // handled as a file path.
    return imagePath == "-" || imagePath == "/dev/stdout";
}

// Prints an export's failure, with the option that overrides it where one does.
void PrintExportError(const vekudfs::Error& error) {
    // Only these two kinds of failure have an option that gets past them; for the others the
    // library's text is printed as it is.
    std::string text = error.what();
    if (error.GetKind() == vekudfs::Error::Kind::TargetExists)
        text += " (--force replaces it)";
    if (error.GetKind() == vekudfs::Error::Kind::Untrusted)
        text += " (--trust-folder)";
    PrintError(text);
}

int RunExport(const ExportArguments& args) {
    const bool toStandardOutput = IsStandardOutput(args.imagePath);
    // What is said goes to standard error when the image takes standard output.
    std::ostream& said = toStandardOutput ? std::cerr : std::cout;

    // The bar goes to standard error in both modes, so it can be drawn while the image streams
    // through standard output.
    ProgressBar bar(std::cerr, WantProgressBar(args.quiet));
    // An empty optional means that the checksum was not asked for, which is what the observer and
    // the closing lines test.
    std::optional<Sha256> sha256;
    std::optional<Md5> md5;
    if (args.sha256)
        sha256.emplace();
    if (args.md5)
        md5.emplace();
    vekudfs::ExportOptions options;
    options.force = args.force;
    options.syncToDisk = !args.noSync;
    options.trustFolder = args.trustFolder;
    options.progress = [&bar](uint64_t done, uint64_t total) { bar.Update(done, total); };
    // Set only when a checksum is wanted, because observing makes the export copy through a buffer
    // instead of letting the kernel copy. Both digests depend on receiving the image's bytes in
    // order. The callbacks refer to locals of this function, so the options must not be used after
    // it returns.
    if (sha256 || md5)
        options.observe = [&sha256, &md5](const char* data, size_t length) {
            if (sha256)
                sha256->Update(data, length);
            if (md5)
                md5->Update(data, length);
        };
    // Filled only by the export to a file. On the standard output path it keeps its default value,
    // and the test of toStandardOutput further down keeps it from being reported.
    vekudfs::ExportResult result;
    // Only vekudfs::Error is turned into a message and a status here; any other exception goes on
    // to the caller.
    try {
        if (toStandardOutput)
            vekudfs::ExportDiscToStandardOutput(args.outputDir, options);
        else
            result = vekudfs::ExportDisc(args.outputDir, args.imagePath, options);
    } catch (const vekudfs::Error& error) {
        // The bar and the message share standard error, so the bar is ended first to keep the
        // message off its line.
        bar.Finish();
        PrintExportError(error);
        return kExitFailure;
    }
    bar.Finish();

    // --quiet drops this closing line but not the checksums below, which were asked for by their
    // own options.
    if (!args.quiet && !toStandardOutput && result.examined) {
        said << "Exported:      " << args.imagePath;
        // Stored and sparse sizes mean something only for an image file; a stream carries every
        // byte, zeros included.
        if (!result.stream) {
            said << " (" << FormatBytes(result.bytes) << ", " << FormatCount(result.bytes / vekudfs::kSectorSize)
                 << " sectors; " << FormatBytes(result.storedBytes) << " stored, the rest is sparse)\n";
        } else {
            said << " (written as a stream)\n";
        }
    }
    // As sha256sum and md5sum print them, so that their --check reads the lines.
    if (sha256)
        said << sha256->HexDigest() << "  " << args.imagePath << "\n";
    // The name is the argument as typed, so an image sent to standard output is listed as "-" or
    // "/dev/stdout", whichever was given.
    if (md5)
        said << md5->HexDigest() << "  " << args.imagePath << "\n";
    said << std::flush;
    return kExitSuccess;
}

}  // namespace

Command AddExportCommand(CLI::App& tool) {
    // Shared ownership keeps the record alive after this function returns: the parser still has to
    // write to it, and the closure reads it after that.
    auto args = std::make_shared<ExportArguments>();
    CLI::App* sub = tool.add_subcommand(
        "export", "Write a built disc as one flat image file (sector x " + std::to_string(vekudfs::kSectorSize) + ")");
    // CLI11 fills positionals in the order they are registered, so OUTDIR must stay ahead of
    // IMAGE. The empty type name keeps the word TEXT out of the help beside them.
    sub->add_option("OUTDIR", args->outputDir, "Folder the disc was built into (udfs.bin, udfs.map)")
        ->required()
        ->type_name("");
    sub->add_option("IMAGE", args->imagePath, "Image file to write, for example disc.iso; - for standard output")
        ->required()
        ->type_name("");
    sub->add_flag("-f,--force", args->force, "Replace IMAGE when it exists");
    sub->add_flag("-q,--quiet", args->quiet, "No progress bar and no closing line");
    sub->add_flag("--no-sync", args->noSync, "Do not wait for IMAGE to reach the disk");
    sub->add_flag("--sha256", args->sha256, "Print the image's SHA-256 checksum");
    sub->add_flag("--md5", args->md5, "Print the image's MD5 checksum");
    sub->add_flag("--trust-folder", args->trustFolder, "Read OUTDIR even when another user owns it");
    sub->footer(
        "Writes the disc built into OUTDIR as one flat image file that any UDF reader opens and\n"
        "any burning program writes: byte = sector x " +
        std::to_string(vekudfs::kSectorSize) +
        ", sparse where the disc is zero. The\n"
        "sources are checked first: a file changed or gone since the build is named and nothing\n"
        "is written; each is checked again once its bytes are copied, and one that changed\n"
        "meanwhile fails the export. IMAGE is never udfs.bin, udfs.map, the lock file or a source\n"
        "file of the disc, nor a symbolic link to a file (it would replace the link), and an\n"
        "existing IMAGE is replaced only with --force. The image is written under a temporary\n"
        "name and takes IMAGE's name only when complete; on failure nothing is left behind.\n"
        "It takes the name once its data are on the disk, so that a crash or a power cut cannot\n"
        "leave a partial IMAGE; with --no-sync it takes it as soon as the data are copied and\n"
        "leaves the writing to the system, as cp does (for a scratch image, or on a tmpfs).\n"
        "The image is no more readable than its least readable source: others may read it only\n"
        "if they may read udfs.bin and every source file, its group only if each of them is\n"
        "readable by that group or by others (and as the umask allows).\n"
        "\n"
        "IMAGE - (or /dev/stdout) writes the image to standard output (refused on a terminal),\n"
        "and an IMAGE that is a FIFO or a character device is written as a stream: every byte in\n"
        "order, with no temporary name. A stream cannot be taken back: on failure the message\n"
        "says the image is incomplete, and the status is 1. --sha256 and --md5 print the image's\n"
        "checksum as sha256sum and md5sum do, on standard error when the image goes to standard\n"
        "output; the export then copies through one buffer instead of letting the kernel copy.\n"
        "\n"
        "The registration says which files the disc is read from, so an OUTDIR or udfs.map that\n"
        "belongs to another user (root included) is refused unless --trust-folder says it is\n"
        "trusted. A progress bar is drawn on standard error when it is a terminal.\n"
        "\n"
        "Exit status: 0 exported, 1 failed, 2 wrong usage.\n"
        "Example: vekudfs export movie/_vek movie.iso\n"
        "         vekudfs export movie/_vek - --sha256 | ssh burner 'cat > movie.iso'");
    // The closure copies the pointer, not the record. A copy of the record made here would hold
    // the defaults, since parsing has not happened yet.
    return Command{sub, [args] { return RunExport(*args); }};
}

}  // namespace vektool
