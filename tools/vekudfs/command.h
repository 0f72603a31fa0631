#pragma once

#include <functional>

#include <CLI/CLI.hpp>

namespace vektool {

// Exit statuses of the tool.
enum ExitStatus : int {
    kExitSuccess = 0,
    kExitFailure = 1,  // the command ran and failed: nothing usable was left behind
    kExitUsage = 2,    // the command line is wrong; nothing was done
};

// One subcommand. Its Add...Command function registers the subcommand and its
// options on the tool's parser and returns what to run once the command line
// has been parsed into the options.
struct Command {
    CLI::App* parser = nullptr;
    std::function<int()> run;
};

}  // namespace vektool
