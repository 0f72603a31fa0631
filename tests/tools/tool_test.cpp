/*
 * Runs the command line tool inside the test process through RunTool and checks its exit status
 * and both output streams. RunCapturing puts the program name in front of the arguments, redirects
 * the two streams for the length of the run and returns what was printed with the status. The
 * fixture supplies a temporary tree with a source folder. The tests keep three outcomes apart:
 * success, a command that failed, and a command line that was wrong.
 */
#include "tool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "command.h"
#include "support/captured_output.h"
#include "support/temp_tree.h"

namespace vektool {

namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

ToolRun RunCapturing(std::vector<std::string> args) {
    // The name goes in before the pointers are taken, because inserting moves the strings. From
    // here on args must not change, since argv points into it.
    args.insert(args.begin(), "vekudfs");
    std::vector<const char*> argv;
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    CapturedOutput out(STDOUT_FILENO);
    CapturedOutput err(STDERR_FILENO);
    // argv has no closing null pointer, so RunTool has to go by the count it is given.
    const int status = RunTool(static_cast<int>(argv.size()), argv.data());
    // Both captures end before the caller checks anything, so messages from the checks themselves
    // go to the real streams.
    std::string printed = out.Finish();
    std::string complaints = err.Finish();
    return {status, std::move(printed), std::move(complaints)};
}

int RunVekudfs(std::vector<std::string> args) {
    return RunCapturing(std::move(args)).status;
}

class ToolUsageTest : public ::testing::Test {
protected:
    // The order of these members matters: dir_ and source_ are initialised from tree_, so it must
    // be declared first.
    TempTree tree_{"vekudfs-tool-test"};
    fs::path dir_ = tree_.Root();
    std::string source_ = tree_.Folder("src");
};

// Every wrong command line gives status 2, says so as every error reads
// ("vekudfs: error: ...", then where the usage is) and does nothing: in
// particular the default output folder is not made.
TEST_F(ToolUsageTest, WrongUsageExitsWithTwoAndTouchesNothing) {
    // source_ is a real folder, so a case with an accepted command line could really start a build
    // and leave src/_vek behind. The last case shows that an unknown option ahead of the command
    // is refused even when the rest is valid.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"--no-such-option"},
        {"build"},
        {"build", source_, "--layout", "x.json"},
        {"build", source_, "--listing", "l.txt", "--quiet"},
        {"build", source_, "--media", "dvd"},
        {"build", source_, "--media", "0"},
        {"build", source_, "--media", "1000,1000,1000"},
        {"build", source_, "--media", "1000,"},
        {"build", source_, "--media"},
        {"build", source_, "--no-such-option"},
        {"build", source_, "extra"},
        {"build", "--layout", "x.json", "--follow-symlinks"},
        {"layout"},
        {"layout", source_, "--media", "cd"},
        {"export"},
        {"export", (dir_ / "out").string()},
        {"export", "a", "b", "c"},
        {"biuld", source_},
        {"--no-such-option", "build", source_},
    };
    for (const auto& args : cases) {
        // The arguments joined by spaces, used only to tell in a failure message which case it
        // was.
        std::string shown;
        for (const std::string& arg : args)
            shown += " " + arg;
        const ToolRun run = RunCapturing(args);
        EXPECT_EQ(run.status, kExitUsage) << "vekudfs" << shown;
        EXPECT_TRUE(run.err.starts_with("vekudfs: error: ")) << "vekudfs" << shown << ": " << run.err;
        EXPECT_NE(run.err.find("--help' for the usage.\n"), std::string::npos)
            << "vekudfs" << shown << ": " << run.err;
        EXPECT_EQ(run.out, "") << "vekudfs" << shown;
        EXPECT_FALSE(fs::exists(dir_ / "src" / "_vek")) << "vekudfs" << shown;
    }
}

TEST_F(ToolUsageTest, HelpOnEveryCommandExitsWithZero) {
    // Help takes precedence over missing arguments: "build" alone is wrong usage, but "build
    // --help" succeeds without a source.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"build", "--help"}, {"layout", "--help"}, {"export", "--help"}, {"build", "-h"}})
        EXPECT_EQ(RunVekudfs(args), kExitSuccess) << args[0];
}

TEST_F(ToolUsageTest, VersionIsPrintedOnStandardOutput) {
    for (const char* flag : {"--version", "-V"}) {
        const ToolRun run = RunCapturing({flag});
        EXPECT_EQ(run.status, kExitSuccess) << flag;
        // The macro is joined to its neighbours as a string literal, and the whole output is
        // compared, so an extra line would fail.
        EXPECT_EQ(run.out, "vekudfs " VEKUDFS_VERSION "\n") << flag;
        EXPECT_EQ(run.err, "") << flag;
    }
}

// A mistyped command is named, with the command meant when one is close.
TEST_F(ToolUsageTest, UnknownCommandNamesTheNearestOne) {
    const struct {
        const char* typed;
        const char* says;
    } cases[] = {
        {"biuld", "unknown command 'biuld'; did you mean 'build'?"},
        {"bulid", "did you mean 'build'?"},
        {"layuot", "did you mean 'layout'?"},
        {"exprt", "did you mean 'export'?"},
        {"unmuont", "did you mean 'unmount'?"},
        {"mkisofs", "unknown command 'mkisofs'; the commands are build, layout, export, verify, mount or unmount"},
    };
    for (const auto& c : cases) {
        const ToolRun run = RunCapturing({c.typed, source_});
        EXPECT_EQ(run.status, kExitUsage) << c.typed;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

TEST_F(ToolUsageTest, AFailingCommandExitsWithOne) {
    // These command lines are well formed and only the path is missing, so the status is failure
    // and not wrong usage.
    EXPECT_EQ(RunVekudfs({"build", (dir_ / "missing").string()}), kExitFailure);
    EXPECT_EQ(RunVekudfs({"layout", (dir_ / "missing").string()}), kExitFailure);
    EXPECT_EQ(RunVekudfs({"export", (dir_ / "missing").string(), (dir_ / "disc.iso").string()}), kExitFailure);
    // A failed export must not leave an output file behind.
    EXPECT_FALSE(fs::exists(dir_ / "disc.iso"));
}

}  // namespace

}  // namespace vektool
