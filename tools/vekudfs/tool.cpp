#include "tool.h"

#include <exception>
#include <vector>

#include "build_command.h"
#include "command.h"
#include "console.h"
#include "export_command.h"
#include "layout_command.h"
#include "mount_command.h"
#include "verify_command.h"

int RunTool(int argc, const char* const* argv) {
    CLI::App app{"vekudfs makes a UDF 1.02 DVD image of a folder as a virtual DVD: it writes only the\n"
                 "file-system structures (udfs.bin) and a registration (udfs.map) that says which\n"
                 "source file supplies which sectors; 'export' turns the two into a flat image file,\n"
                 "'mount' shows them as one without a copy.",
                 "vekudfs"};
    app.require_subcommand(1);
    app.get_formatter()->column_width(28);
    app.footer("Run 'vekudfs COMMAND --help' for the options of a command.\n"
               "Exit status: 0 success, 1 the command failed, 2 wrong usage.");

    std::vector<Command> commands;
    commands.push_back(AddBuildCommand(app));
    commands.push_back(AddLayoutCommand(app));
    commands.push_back(AddExportCommand(app));
    commands.push_back(AddVerifyCommand(app));
    commands.push_back(AddMountCommand(app));
    commands.push_back(AddUnmountCommand(app));

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help is a "parse error" with status 0; everything else is wrong usage.
        return app.exit(e) == 0 ? kExitSuccess : kExitUsage;
    }

    try {
        for (const Command& command : commands)
            if (command.parser->parsed())
                return command.run();
    } catch (const std::exception& e) {
        PrintError(e.what());
        return kExitFailure;
    }
    return kExitUsage;
}
