/*
 * Checks the texts made from error queue entries and how messages reach standard error. The table
 * cases hand one code and text each to DescribeQueueEntry and search the returned line for pieces,
 * so the wording around those pieces may change. The other tests capture standard error: one fills
 * the static CErrorQueue, lets ReportErrorQueue print and empty it, and checks count and order;
 * the other checks the prefixes and indenting of PrintError and PrintWarning.
 */
#include "console.h"
#include "support/captured_output.h"

#include <gtest/gtest.h>

#include <string>

namespace vektool {

namespace {

struct QueueCase {
    const char* label;
    unsigned code;
    // No value means the entry carries no text, which differs from an empty one: code 1 without
    // text must still read "build failed".
    std::optional<std::string> text;
    // Pieces the line must contain: what failed, the path or name, what to do.
    std::vector<std::string> expected;
};

class DescribeQueueEntryTest : public ::testing::TestWithParam<QueueCase> {};

TEST_P(DescribeQueueEntryTest, NamesWhatFailedTheSubjectAndTheRemedy) {
    const QueueCase& c = GetParam();
    const std::string line = DescribeQueueEntry({c.code, CError::Error, c.text});
    for (const std::string& piece : c.expected)
        EXPECT_NE(line.find(piece), std::string::npos) << "'" << piece << "' missing from: " << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    // The cases give paths with backslashes and the line must show slashes: \srv\disc\big reads
    // '/srv/disc/big'. The volume name follows the same rule, so A\B becomes 'A/B'.
    EXPECT_EQ(line.find('\\'), std::string::npos) << "reported path not turned back: " << line;
}

INSTANTIATE_TEST_SUITE_P(
    QueueCodes, DescribeQueueEntryTest,
    ::testing::Values(
        QueueCase{"source", 10, "\\srv\\disc\\a b.txt", {"cannot examine", "'/srv/disc/a b.txt'", "exists"}},
        QueueCase{"grown", 11, "\\srv\\disc\\big", {"'/srv/disc/big'", "larger", "vekudfs layout"}},
        QueueCase{"image", 13, "\\tmp\\missing\\udfs.bin", {"image file", "'/tmp/missing/udfs.bin'",
                                                            "output folder exists"}},
        QueueCase{"room", 14, "", {"out of room", "--media"}},
        QueueCase{"layer0", 14, "CUDFImageMaker::WriteImage -- Out of room on layer 0", {"layer 0", "--media"}},
        QueueCase{"layer1", 14, "CUDFImageMaker::WriteImage -- Out of room on layer 1", {"layer 1", "--media"}},
        QueueCase{"volume", 15, "Volume: A\\B", {"volume name 'A/B'", "128", "--volume"}},
        QueueCase{"volumeset", 15, "Volume Set: SET", {"volume set name 'SET'", "112", "--volume-set"}},
        QueueCase{"layoutrule", 47, "element 7", {"layout", "element 7", "correct the layout file"}},
        QueueCase{"fsroom", 55, "321", {"need 321 blocks", "file-system element"}},
        QueueCase{"nofs", 56, "", {"no room", "file-system element"}},
        QueueCase{"unknown", 1, std::nullopt, {"build failed"}},
        QueueCase{"refused", 1, "IBuildDiscImage::Build -- Another build is running in this process",
                  {"refused the build", "Another build is running"}},
        QueueCase{"other", 99, "x", {"error 99", "x"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ReportErrorQueueTest, PrintsEveryEntryAndEmptiesTheQueue) {
    // The queue is reached through static calls, so entries left by an earlier test would raise
    // the count above 2.
    CErrorQueue::Clear();
    CErrorQueue::SubmitError(10, CError::Error, "\\x\\first");
    CErrorQueue::SubmitError(13, CError::Error, "\\x\\udfs.bin");
    // Capturing starts after the entries are submitted and ends before the checks, so it holds
    // just what ReportErrorQueue prints.
    CapturedOutput err(STDERR_FILENO);
    const int count = ReportErrorQueue();
    const std::string printed = err.Finish();
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(CErrorQueue::Entries().empty());
    const auto first = printed.find("vekudfs: error: cannot examine the source '/x/first'");
    const auto second = printed.find("vekudfs: error: cannot write the image file '/x/udfs.bin'");
    ASSERT_NE(first, std::string::npos) << printed;
    ASSERT_NE(second, std::string::npos) << printed;
    // Entries are reported in the order they were submitted.
    EXPECT_LT(first, second);
}

}  // namespace

namespace {

TEST(PrintErrorTest, IndentsTheLinesAfterTheFirst) {
    CapturedOutput err(STDERR_FILENO);
    // The second line gains two spaces; the third already starts with two and gets no more.
    PrintError("2 names cannot be stored:\nVIDEO_TS/a\n  already indented");
    PrintWarning("one line");
    EXPECT_EQ(err.Finish(),
              "vekudfs: error: 2 names cannot be stored:\n  VIDEO_TS/a\n  already indented\n"
              "vekudfs: warning: one line\n");
}

}  // namespace

}  // namespace vektool
