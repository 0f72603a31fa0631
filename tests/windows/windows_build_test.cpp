// Whole builds through CBuildUdfImage on Windows: paths as Windows programs
// write them, UTF-8 names opened through the wide-character calls, a file
// beyond 4 GiB, and the trace's CR LF line ends.

#include "vekudfs/build_disc_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "host_compat.h"
#include "layout/layout.h"
#include "maker/image_view.h"
#include "maker/recording_media.h"
#include "maker/tree_layout.h"
#include "support/temp_tree.h"
#include "trace/trace_text.h"
#include "vekudfs/error_queue.h"

using veklayout::Layout;

namespace {

// Works on its own copy, so the caller keeps the path with forward slashes for comparing.
std::string Backslashed(std::string text) {
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// Sets up a source tree, a layout over it and an output folder for each test. The order of the
// members matters: disc_ is built from tree_, and layout_ refers into disc_, so each must be
// declared after the one it uses.
class WindowsBuildTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The error queue is shared by the whole process; entries left by an earlier test would
        // otherwise show up in this one's.
        CErrorQueue::Clear();
        out_ = tree_.Folder("out");
        layout_.SetVolumeName("VOLUME");
        layout_.SetVolumeSetName("SET");
    }
    int RunBuild(RecordingMedia& media, const std::string& output, const char* trace = nullptr) {
        ::testing::internal::CaptureStdout();
        CBuildUdfImage builder;
        // Standard output is captured around the build and then dropped, so its listing does not
        // clutter the test's own output. The capture has to end before returning, as GoogleTest
        // allows one at a time.
        const int result = builder.Build(layout_, output.c_str(), &media, trace);
        ::testing::internal::GetCapturedStdout();
        return result;
    }
    std::string Errors() const {
        std::ostringstream text;
        for (const ErrorEntry& entry : CErrorQueue::Entries())
            text << entry.code << " " << entry.text.value_or("(null)") << "\n";
        return text.str();
    }

    TempTree tree_;
    TreeLayout disc_{tree_};
    Layout& layout_ = disc_.layout;
    std::string out_;
};

TEST_F(WindowsBuildTest, PathsWithADriveAndBackslashesReachTheirFolders) {
    const std::string root = disc_.SourceRoot();
    // Stops here if the root has no form such as "C:/...", since the rest would then prove nothing
    // about drives.
    ASSERT_EQ(root.substr(1, 2), ":/") << "a Windows path with a drive: " << root;
    disc_.AddFileSystem(40960);
    const unsigned long sub = disc_.AddFolder(Layout::kRoot, "sub");
    disc_.AddFile(sub, "b.bin", 3000);
    // Only the root gets backslashes, and it is set after the files are added. The output folder
    // is converted in the call below.
    layout_.SetSourcePath(Layout::kRoot, Backslashed(root));

    RecordingMedia media(4000, 0);
    ASSERT_EQ(RunBuild(media, Backslashed(out_)), 0) << Errors();
    EXPECT_TRUE(std::filesystem::exists(FsPath(out_ + "/udfs.bin")));
    // The folders registered are the host's, with their drive and forward slashes.
    ASSERT_EQ(media.groups.size(), 3u);
    // Expected order: the output folder with the image first, then the source root, then its
    // subfolder. The first two were passed in with backslashes and are compared here with forward
    // slashes.
    EXPECT_EQ(media.groups[0].directory, out_);
    EXPECT_EQ(media.groups[1].directory, root);
    EXPECT_EQ(media.groups[2].directory, root + "/sub");
    ASSERT_EQ(media.groups[2].pieces.size(), 1u);
    EXPECT_EQ(media.groups[2].pieces[0].name, "b.bin");
    EXPECT_EQ(ImageView(out_ + "/udfs.bin").Tree().at("sub/b.bin").informationLength, 3000u);
}

TEST_F(WindowsBuildTest, AFolderThatIsNotThereIsReportedWithBackslashes) {
    disc_.AddFileSystem(40960);
    disc_.AddFile(Layout::kRoot, "a.txt", 10);
    const std::string missing = Backslashed(tree_.Path("missing"));
    RecordingMedia media(4000, 0);
    EXPECT_EQ(RunBuild(media, missing), -1);
    // Exactly one entry is required before the first is read, so a failure that queued nothing
    // ends the test here.
    ASSERT_EQ(CErrorQueue::Entries().size(), 1u);
    EXPECT_EQ(CErrorQueue::Entries()[0].code, 13u);
    // The message names the image file that could not be made, not just the folder, and joins it
    // with a backslash.
    EXPECT_EQ(*CErrorQueue::Entries()[0].text, missing + "\\udfs.bin");
}

// The host is asked about each file by its UTF-8 name: a name in the program's
// code page would find no file (code 10) or another one.
TEST_F(WindowsBuildTest, UnicodeNamesAreOpenedAsUtf8) {
    disc_.AddFileSystem(40960);
    disc_.AddFile(Layout::kRoot, "\xC3\xA9t\xC3\xA9.txt", 1234);                          // été.txt
    disc_.AddFile(Layout::kRoot, "\xE6\x97\xA5\xE6\x9C\xAC.txt", 77);                     // 日本.txt
    const unsigned long folder = disc_.AddFolder(Layout::kRoot, "\xC3\x9C" "ber");        // Über
    disc_.AddFile(folder, "\xF0\x9F\x93\x80.bin", 5);                                      // 📀.bin
    RecordingMedia media(4000, 0);
    ASSERT_EQ(RunBuild(media, out_), 0) << Errors();
    // Each file has a length of its own, so the lengths show which files were found without
    // comparing names. The set sorts them, which makes the order of the tree irrelevant.
    std::multiset<uint64_t> lengths;
    for (const auto& [path, entry] : ImageView(out_ + "/udfs.bin").Tree())
        if (entry.fileType == 5)
            lengths.insert(entry.informationLength);
    EXPECT_EQ(lengths, (std::multiset<uint64_t>{5, 77, 1234}));
}

// The layout's size is 64-bit on Windows too, where unsigned long has 32 bits.
TEST_F(WindowsBuildTest, AFileOfFiveGibibytesKeepsItsSize) {
    // The shift is done in 64 bits: 5 << 30 is 5368709120, and cut to 32 bits it would leave just
    // 1 GiB.
    constexpr uint64_t kSize = uint64_t{5} << 30;
    disc_.AddFileSystem(40960);
    const unsigned long big = disc_.AddFile(Layout::kRoot, "big.bin", kSize);
    // The file alone takes 5368709120 / 2048 = 2621440 sectors, so the medium has to be larger
    // than in the other tests.
    RecordingMedia media(2700000, 0);
    ASSERT_EQ(RunBuild(media, out_), 0) << Errors();
    EXPECT_EQ(layout_.BlockSize(big), kSize / 2048);
    const ViewEntry entry = ImageView(out_ + "/udfs.bin").Tree().at("big.bin");
    EXPECT_EQ(entry.informationLength, kSize);
    EXPECT_EQ(entry.blocksRecorded, kSize / 2048);
}

TEST_F(WindowsBuildTest, TheTraceEndsItsLinesInCrLf) {
    disc_.AddFileSystem(40960);
    disc_.AddFile(Layout::kRoot, "a.txt", 10);
    const std::string trace = tree_.Path("trace.txt");
    RecordingMedia media(4000, 0);
    ASSERT_EQ(RunBuild(media, out_, trace.c_str()), 0) << Errors();
    // Opened in binary, because text mode on Windows would turn CR LF into LF and hide what is
    // being tested.
    std::ifstream in(FsPath(trace), std::ios::binary);
    std::ostringstream whole;
    whole << in.rdbuf();
    const std::string bytes = whole.str();
    const std::size_t lineEnds = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    // Without a lower bound, an empty trace would pass the comparisons of line ends.
    ASSERT_GT(lineEnds, 100u);
    // Equal counts, together with the loop below that finds a CR before each LF, mean that no CR
    // stands anywhere else.
    EXPECT_EQ(static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\r')), lineEnds);
    for (std::size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1))
        ASSERT_TRUE(at > 0 && bytes[at - 1] == '\r') << "a bare LF at byte " << at;
    // The text read back is shorter by one byte for each line, the CR.
    EXPECT_EQ(ReadTraceText(trace).size(), bytes.size() - lineEnds);
    // rfind with position 0 tests the start of the text alone, so the trace must begin with this
    // record.
    EXPECT_EQ(ReadTraceText(trace).rfind("[Sector 16][Offset 0][Size 2048]\n{Beginning Extended Area}\n", 0), 0u);
}

}  // namespace
