/*
 * Adds the verify subcommand and runs it. AddVerifyCommand declares the options and returns a
 * Command whose run function calls RunVerify once parsing has filled the arguments. RunVerify
 * leaves reading and comparing to vekudfs::VerifyDisc, feeds its progress to a bar on standard
 * error, then turns the report into warnings, errors, counts and a verdict. Once a report exists,
 * its list of problems alone decides between success and failure.
 */
#include "verify_command.h"

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "console.h"
#include "progress.h"
#include "summary.h"
#include "vekudfs/disc.h"
#include "vekudfs/quote.h"

namespace vektool {

using vekudfs::Quoted;

namespace {

struct VerifyArguments {
    std::string outputDir;
    bool quiet = false;
};

std::string Counted(uint64_t count, const char* one, const char* many) {
    return FormatCount(count) + " " + (count == 1 ? one : many);
}

int RunVerify(const VerifyArguments& args) {
    // Declared before the options, because the callback below holds a reference to it. Should an
    // exception other than vekudfs::Error pass through, the destructor ends the line.
    ProgressBar bar(std::cerr, WantProgressBar(args.quiet), "Verifying");
    vekudfs::VerifyOptions options;
    options.progress = [&bar](uint64_t done, uint64_t total) { bar.Update(done, total); };
    vekudfs::VerifyReport report;
    try {
        report = vekudfs::VerifyDisc(args.outputDir, options);
    } catch (const vekudfs::Error& error) {
        // Ends the bar's line first, so that the message starts on a line of its own.
        bar.Finish();
        PrintError(error.what());
        // No verdict is printed when the check itself breaks off, though the status equals that of
        // a failed one.
        return kExitFailure;
    }
    bar.Finish();

    // A skipped libdvdread pass is a warning only: it adds nothing to the problems, so the verdict
    // can still be OK.
    if (!report.dvdReadSkipped.empty())
        PrintWarning("the VIDEO_TS files were not read through libdvdread: " + report.dvdReadSkipped);
    // A problem without a path is printed as its text alone.
    for (const vekudfs::VerifyProblem& problem : report.problems)
        PrintError(problem.path.empty() ? problem.what : Quoted(problem.path) + " " + problem.what);
    if (!args.quiet) {
        std::cout << "Checked:       " << Counted(report.files, "file", "files") << " in "
                  << Counted(report.folders, "folder", "folders") << " through libudfread, "
                  << FormatBytes(report.bytes) << " matching their sources\n";
        if (report.dvdVideo && !report.videoReader.empty())
            std::cout << "Checked:       " << Counted(report.videoFiles, "VIDEO_TS file", "VIDEO_TS files")
                      << " through " << report.videoReader << " (the VOB parts of "
                      << Counted(report.titleSets, "title set", "title sets") << " as one run each), "
                      << FormatBytes(report.videoBytes) << " matching their sources\n";
    }
    if (report.problems.empty()) {
        std::cout << "Verdict:       OK, the disc reads back as its sources\n" << std::flush;
        return kExitSuccess;
    }
    // Not held back by --quiet, which drops only the bar and the counts.
    std::cout << "Verdict:       FAILED, " << Counted(report.problems.size(), "problem", "problems")
              << " (named above): the disc does not read back as its sources\n"
              << std::flush;
    return kExitFailure;
}

}  // namespace

Command AddVerifyCommand(CLI::App& tool) {
    // The parser stores into this object by reference after this function has returned. The run
    // function's copy of the pointer keeps it alive, so the returned Command must last until
    // parsing and running are over; RunTool's list of commands sees to that.
    auto args = std::make_shared<VerifyArguments>();
    CLI::App* sub = tool.add_subcommand("verify", "Read a built disc back as readers do and compare it with its sources");
    sub->add_option("OUTDIR", args->outputDir, "Folder the disc was built into (udfs.bin, udfs.map)")
        ->required()
        ->type_name("");
    sub->add_flag("-q,--quiet", args->quiet, "No progress bar and no 'Checked' lines, only the verdict");
    sub->footer(
        "Reads the disc built into OUTDIR the way readers and players will, without writing an\n"
        "image: libudfread opens it, walks every folder and reads every file whole, and each\n"
        "file's bytes are compared with its source file. A disc whose root holds VIDEO_TS is\n"
        "then opened by libdvdread, as DVD playback software opens it: every VIDEO_TS file must\n"
        "be found with its size and read back as its source, the VOB parts of each title set\n"
        "as one run of sectors. Sources changed or gone since the build are named too.\n"
#ifdef _WIN32
        "Without libdvdcss, libdvdread reads only an image file, which Windows has no FUSE to\n"
        "serve without writing one: the same checks are then made through libudfread.\n"
#else
        "Without libdvdcss, libdvdread reads the disc through a temporary mount of it in a\n"
        "temporary folder, as 'vekudfs mount' makes it; without FUSE that part is left out.\n"
#endif
        "\n"
        "Prints what it checked and a one-line verdict on standard output, and on standard\n"
        "error each file that differs, is missing or cannot be read, one line each. A progress\n"
        "bar is drawn on standard error when it is a terminal.\n"
        "\n"
        "Exit status: 0 everything matched, 1 a problem was found or the check failed, 2 wrong\n"
        "usage.\n"
        "Example: vekudfs verify movie/_vek && vekudfs export movie/_vek movie.iso");
    return Command{sub, [args] { return RunVerify(*args); }};
}

}  // namespace vektool
