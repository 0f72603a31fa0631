#include "stdout_redirect.h"

#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <fcntl.h>
#include <unistd.h>

namespace vekapi {

namespace {

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class StdoutRedirectTest : public ::testing::Test {
protected:
    TempTree tree_{"vekudfs-redirect"};
    std::filesystem::path dir_ = tree_.Root();
};

// What is printed before, during and after the redirection lands in the right
// place, whether it was written through printf, std::cout or write(1): the
// library prints its listing with printf, the tool its summary with std::cout.
TEST_F(StdoutRedirectTest, SendsDescriptorOneToTheFileAndBack) {
    const auto listing = dir_ / "listing.txt";
    const auto outside = dir_ / "outside.txt";
    // Stand in for the terminal: point fd 1 at a file of our own for the test.
    StdoutRedirect terminal(outside.string());
    std::printf("before ");
    {
        StdoutRedirect redirect(listing.string());
        ASSERT_EQ(::write(STDOUT_FILENO, "raw\n", 4), 4);
        std::printf("File #2, layer 0, File, 1 blocks, a\n");
        std::cout << "Total blocks: 1\n";
    }
    std::printf("after\n");
    terminal.Restore();
    EXPECT_EQ(ReadAll(listing), "raw\nFile #2, layer 0, File, 1 blocks, a\nTotal blocks: 1\n");
    EXPECT_EQ(ReadAll(outside), "before after\n");
}

// More than a pipe holds, in the order written, whichever stream wrote it.
TEST_F(StdoutRedirectTest, LongOutputArrivesWhole) {
    const auto listing = dir_ / "listing.txt";
    const auto outside = dir_ / "outside.txt";
    StdoutRedirect terminal(outside.string());
    std::string expected;
    {
        StdoutRedirect redirect(listing.string());
        for (int i = 0; i < 40000; ++i) {
            const std::string line = "File #" + std::to_string(i) + ", layer 0, File, 1 blocks\n";
            if (i % 2 == 0)
                std::printf("%s", line.c_str());
            else
                std::cout << line;
            expected += line;
        }
        EXPECT_EQ(redirect.Restore(), "");
    }
    EXPECT_EQ(terminal.Restore(), "");
    EXPECT_EQ(ReadAll(listing), expected);
}

// A listing the file could not take is said with the cause; the old standard
// output works again afterwards, for the C and the C++ streams.
TEST_F(StdoutRedirectTest, FailedWriteIsReportedAndStdoutRecovers) {
    const auto outside = dir_ / "outside.txt";
    StdoutRedirect terminal(outside.string());
    {
        StdoutRedirect full("/dev/full");
        std::printf("File #2, layer 0, File, 1 blocks, a\n");
        std::cout << "Total blocks: 1" << std::endl;
        EXPECT_EQ(full.Restore(), "the listing file '/dev/full' is incomplete: No space left on device");
        EXPECT_EQ(full.Restore(), "");
    }
    std::printf("printf ");
    std::cout << "cout\n";
    EXPECT_EQ(terminal.Restore(), "");
    EXPECT_EQ(ReadAll(outside), "printf cout\n");
}

// With descriptor 1 on fd (which it closes): what a listing kept on standard
// output reports.
std::string ListingOnStandardOutputThrough(int fd) {
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
    std::string problem;
    {
        StdoutRedirect same(StdoutRedirect::kStandardOutput);
        std::printf("File #2, layer 0, File, 1 blocks, a\n");
        problem = same.Restore();
    }
    std::fflush(stdout);
    std::clearerr(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    return problem;
}

// "-" keeps the output on the standard output the process had, and catches
// what that output could not take: a full disk, or a reader that went away
// (a closed pipe is a failed write then, not a SIGPIPE that ends the process).
TEST_F(StdoutRedirectTest, StandardOutputIsKeptAndItsFailuresAreReported) {
    const auto outside = dir_ / "outside.txt";
    StdoutRedirect terminal(outside.string());
    {
        StdoutRedirect same(StdoutRedirect::kStandardOutput);
        std::printf("File #2, layer 0, File, 1 blocks, a\n");
        std::cout << "Total blocks: 1\n";
        EXPECT_EQ(same.Restore(), "");
    }
    std::printf("after\n");
    EXPECT_EQ(terminal.Restore(), "");
    EXPECT_EQ(ReadAll(outside), "File #2, layer 0, File, 1 blocks, a\nTotal blocks: 1\nafter\n");

    // Descriptor 1 itself on the device, and on a pipe whose reader is gone.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    EXPECT_EQ(ListingOnStandardOutputThrough(full),
              "the listing on standard output is incomplete: No space left on device");
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    EXPECT_EQ(ListingOnStandardOutputThrough(ends[1]), "the listing on standard output is incomplete: Broken pipe");
}

TEST_F(StdoutRedirectTest, EmptyPathDiscards) {
    const auto outside = dir_ / "outside.txt";
    StdoutRedirect terminal(outside.string());
    {
        StdoutRedirect quiet("");
        std::printf("discarded\n");
    }
    std::printf("kept\n");
    terminal.Restore();
    EXPECT_EQ(ReadAll(outside), "kept\n");
}

TEST_F(StdoutRedirectTest, UnwritableListingIsRefusedWithItsPathAndLeavesStdoutAlone) {
    const auto outside = dir_ / "outside.txt";
    StdoutRedirect terminal(outside.string());
    const auto bad = dir_ / "no-such-folder" / "listing.txt";
    try {
        StdoutRedirect redirect(bad.string());
        FAIL() << "opened " << bad;
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(bad.string()), std::string::npos) << e.what();
    }
    std::printf("still here\n");
    terminal.Restore();
    EXPECT_EQ(ReadAll(outside), "still here\n");
}

}  // namespace

}  // namespace vekapi
