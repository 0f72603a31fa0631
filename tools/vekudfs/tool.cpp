#include "tool.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build_command.h"
#include "command.h"
#include "console.h"
#include "export_command.h"
#include "layout_command.h"
#include "mount_command.h"
#include "vekudfs/disc.h"
#include "vekudfs/quote.h"
#include "verify_command.h"

namespace vektool {

using vekudfs::Quoted;

namespace {

// How many single-character edits (insert, delete, replace, swap of two
// neighbours) turn a into b.
std::size_t EditDistance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// "build, layout, export, mount or unmount"
std::string CommandList(const std::vector<Command>& commands) {
    std::string list;
    for (std::size_t i = 0; i < commands.size(); ++i)
        list += (i == 0 ? "" : i + 1 == commands.size() ? " or " : ", ") + commands[i].parser->get_name();
    return list;
}

// What is wrong with the words before the command: an option the tool does
// not have (its own are all flags), or a first word that names no command,
// with the command meant if one is close enough to it.
std::optional<std::string> UnknownCommand(int argc, const char* const* argv, const std::vector<Command>& commands) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "-h" || word == "--help" || word == "-V" || word == "--version")
            continue;
        if (word.starts_with("-"))
            return "unknown option " + Quoted(word);
        std::string nearest;
        std::size_t best = SIZE_MAX;
        for (const Command& command : commands) {
            const std::string& name = command.parser->get_name();
            if (word == name)
                return std::nullopt;
            const std::size_t distance = EditDistance(word, name);
            if (distance < best) {
                best = distance;
                nearest = name;
            }
        }
        std::string text = "unknown command " + Quoted(word);
        // Two slips in a short word, a third of a longer one: still the word meant.
        if (best <= std::max<std::size_t>(2, nearest.size() / 3))
            text += "; did you mean " + Quoted(nearest) + "?";
        else
            text += "; the commands are " + CommandList(commands);
        return text;
    }
    return std::nullopt;
}

// Every usage error as the tool's other errors read: "vekudfs: error: " and
// what is wrong, then where to read the right usage.
std::string UsageMessage(const CLI::App* tool, const CLI::Error& error, const std::string& commandList) {
    const CLI::App* command = nullptr;
    for (const CLI::App* sub : tool->get_subcommands())
        command = sub;
    std::string what = error.what();
    if (what == "A subcommand is required")
        what = "a command is required: " + commandList;
    // "The following argument ..." reads as the tool's own lower-case messages; "SOURCE_DIR ..." stays.
    if (what.size() > 1 && std::isupper(static_cast<unsigned char>(what[0])) &&
        std::islower(static_cast<unsigned char>(what[1])))
        what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
    const std::string help = command == nullptr ? "vekudfs --help" : "vekudfs " + command->get_name() + " --help";
    return "vekudfs: error: " + what + "\nRun " + Quoted(help) + " for the usage.\n";
}

}  // namespace

int RunTool(int argc, const char* const* argv) {
    CLI::App app{"vekudfs makes a UDF 1.02 DVD image of a folder as a virtual DVD: it writes only the\n"
                 "file-system structures (udfs.bin) and a registration (udfs.map) that says which\n"
                 "source file supplies which sectors; 'export' turns the two into a flat image file,\n"
                 "'mount' shows them as one without a copy.",
                 "vekudfs"};
    app.require_subcommand(1);
    // Options are "-x" and "--name" on every system: "/path" is a path on Windows too.
    app.allow_windows_style_options(false);
    app.get_formatter()->column_width(28);
    app.set_version_flag("-V,--version", "vekudfs " VEKUDFS_VERSION, "Print the version and exit");
    app.footer("Run 'vekudfs COMMAND --help' for the options of a command.\n"
               "Exit status: 0 success, 1 the command failed, 2 wrong usage.");

    std::vector<Command> commands;
    commands.push_back(AddBuildCommand(app));
    commands.push_back(AddLayoutCommand(app));
    commands.push_back(AddExportCommand(app));
    commands.push_back(AddVerifyCommand(app));
    commands.push_back(AddMountCommand(app));
    commands.push_back(AddUnmountCommand(app));
    app.failure_message([list = CommandList(commands)](const CLI::App* tool, const CLI::Error& error) {
        return UsageMessage(tool, error, list);
    });

    if (const std::optional<std::string> unknown = UnknownCommand(argc, argv, commands)) {
        PrintError(*unknown);
        std::cerr << "Run 'vekudfs --help' for the usage.\n" << std::flush;
        return kExitUsage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version are "parse errors" with status 0; everything else is wrong usage.
        return app.exit(e) == 0 ? kExitSuccess : kExitUsage;
    }

    try {
        for (const Command& command : commands)
            if (command.parser->parsed())
                return command.run();
    } catch (const vekudfs::Error& e) {
        for (const std::string& message : e.Messages())
            PrintError(message);
        return e.ExitStatus();
    } catch (const std::exception& e) {
        PrintError(e.what());
        return kExitFailure;
    }
    return kExitUsage;
}

}  // namespace vektool
