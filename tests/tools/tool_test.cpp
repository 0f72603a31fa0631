#include "tool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "command.h"
#include "support/captured_output.h"

namespace {

namespace fs = std::filesystem;

int RunVekudfs(std::vector<std::string> args) {
    args.insert(args.begin(), "vekudfs");
    std::vector<const char*> argv;
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    CapturedOutput out(STDOUT_FILENO);
    CapturedOutput err(STDERR_FILENO);
    return RunTool(static_cast<int>(argv.size()), argv.data());
}

class ToolUsageTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vekudfs_tool_test_" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "src");
        source_ = (dir_ / "src").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    std::string source_;
};

// Every wrong command line gives status 2 and does nothing: in particular the
// default output folder is not made.
TEST_F(ToolUsageTest, WrongUsageExitsWithTwoAndTouchesNothing) {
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
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const std::string& arg : args)
            shown += " " + arg;
        EXPECT_EQ(RunVekudfs(args), kExitUsage) << "vekudfs" << shown;
        EXPECT_FALSE(fs::exists(dir_ / "src" / "_vek")) << "vekudfs" << shown;
    }
}

TEST_F(ToolUsageTest, HelpOnEveryCommandExitsWithZero) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"build", "--help"}, {"layout", "--help"}, {"export", "--help"}, {"build", "-h"}})
        EXPECT_EQ(RunVekudfs(args), kExitSuccess) << args[0];
}

TEST_F(ToolUsageTest, AFailingCommandExitsWithOne) {
    EXPECT_EQ(RunVekudfs({"build", (dir_ / "missing").string()}), kExitFailure);
    EXPECT_EQ(RunVekudfs({"layout", (dir_ / "missing").string()}), kExitFailure);
    EXPECT_EQ(RunVekudfs({"export", (dir_ / "missing").string(), (dir_ / "disc.iso").string()}), kExitFailure);
    EXPECT_FALSE(fs::exists(dir_ / "disc.iso"));
}

}  // namespace
