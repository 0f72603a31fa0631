// The trace of whole builds, through Build: compared with the expected trace
// in golden/, with the lines that depend on the clock masked.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "layout/layout.h"
#include "maker/recording_media.h"
#include "maker/tree_layout.h"
#include "support/captured_output.h"
#include "support/temp_tree.h"
#include "trace/trace_text.h"
#include "trace/utc_zone.h"
#include "udf/file_entry.h"
#include "vekudfs/build_disc_image.h"
#include "vekudfs/error_queue.h"

using veklayout::Layout;

namespace {

bool StartsWith(const std::string& line, const std::string& start) {
    return line.rfind(start, 0) == 0;
}

// Replaces what follows the label on the line with "*".
std::string Masked(const std::string& line) {
    const std::size_t colon = line.find(": ");
    return colon == std::string::npos ? line : line.substr(0, colon + 2) + "*";
}

// The records that carry the time of the build (the primary volume
// descriptors, the integrity descriptor, the file set descriptor): their time
// stamps, and the tag checksum and CRC that cover them, are masked; so are
// the eight hex digits of the clock that open the volume set identifier.
std::string MaskClock(const std::string& text) {
    std::istringstream in(text);
    std::ostringstream out;
    bool clockRecord = false;
    int stampLinesLeft = 0;
    for (std::string line; std::getline(in, line);) {
        if (StartsWith(line, "{"))
            clockRecord = line == "{Primary Volume Descriptor}" || line == "{Logical Volume Integrity Descriptor}" ||
                          line == "{File Set Descriptor}";
        if (clockRecord) {
            if (stampLinesLeft > 0) {
                line = Masked(line);
                --stampLinesLeft;
            } else if (StartsWith(line, "recordingDateAndTime:")) {
                stampLinesLeft = 10;
            } else if (StartsWith(line, " tagChecksum: ") || StartsWith(line, " descCRC: ")) {
                line = Masked(line);
            } else if (StartsWith(line, "volSetIdent: ") && line.size() >= 21) {
                line.replace(13, 8, "########");
            }
        }
        out << line << "\n";
    }
    return out.str();
}

// The expected traces, and where a trace that differs is left for a look:
// both given by the build (tests/trace/CMakeLists.txt).
std::string GoldenPath(const char* name) {
    return std::string(VEKUDFS_TRACE_GOLDEN_DIR) + "/" + name;
}

class TracedBuild : public ::testing::Test {
protected:
    void SetUp() override { CErrorQueue::Clear(); }

    int RunBuild(RecordingMedia& media, const char* traceFileName) {
        CapturedOutput listing(STDOUT_FILENO);
        CBuildUdfImage builder;
        return builder.Build(layout_, out_.c_str(), &media, traceFileName);
    }

    static std::string Errors() {
        std::string text;
        for (const ErrorEntry& entry : CErrorQueue::Entries())
            text += std::to_string(entry.code) + " " + entry.text.value_or("(null)") + "\n";
        return text;
    }

    UtcZone zone_;
    TempTree tree_;
    TreeLayout disc_{tree_};
    Layout& layout_ = disc_.layout;
    std::string out_ = tree_.Folder("out");
    std::string tracePath_ = tree_.Path("trace.txt");
};

// A small DVD-Video tree: a folder with two files, an empty folder, a folder
// whose identifiers are embedded, a file with a name beyond ASCII and a file
// of 1 GiB that takes two extents. Every host time is fixed, so only the
// build's own clock needs masking.
TEST_F(TracedBuild, TraceOfASmallBuild) {
    // The entries' unique IDs come from the process-wide counter: the expected
    // trace starts it afresh.
    ASSERT_EQ(NextUniqueId(), 16u) << "run this test in a process of its own";
    layout_.SetVolumeName("MOVIE");
    layout_.SetVolumeSetName("SET");
    disc_.AddFileSystem(40960);
    const unsigned long video = disc_.AddFolder(Layout::kRoot, "VIDEO_TS");
    disc_.AddFile(video, "VIDEO_TS.IFO", 10240);
    disc_.AddFile(video, "VTS_01_1.VOB", 5000);
    disc_.AddFolder(Layout::kRoot, "AUDIO_TS");
    // Outside the DVD-Video folders a directory takes its identifiers into its
    // entry's block.
    const unsigned long extras = disc_.AddFolder(Layout::kRoot, "EXTRAS");
    disc_.AddFile(extras, "notes.txt", 100);
    disc_.AddFile(Layout::kRoot, "\xC3\xA9t\xC3\xA9.txt", 12);
    disc_.AddFile(Layout::kRoot, "big.bin", uint64_t{1} << 30);
    // Modes and times as the expected trace has them, whatever the umask.
    const time_t accessTime = 1700000000;
    const time_t modificationTime = 1600000000;
    for (const char* path : {"disc/VIDEO_TS/VIDEO_TS.IFO", "disc/VIDEO_TS/VTS_01_1.VOB", "disc/\xC3\xA9t\xC3\xA9.txt",
                             "disc/big.bin", "disc/EXTRAS/notes.txt"})
        ASSERT_EQ(SetHostFileMode(tree_.Path(path).c_str(), 0644), 0);
    for (const char* path : {"disc/VIDEO_TS", "disc/AUDIO_TS", "disc/EXTRAS", "disc"})
        ASSERT_EQ(SetHostFileMode(tree_.Path(path).c_str(), 0755), 0);
    for (const char* path : {"disc/VIDEO_TS/VIDEO_TS.IFO", "disc/VIDEO_TS/VTS_01_1.VOB", "disc/\xC3\xA9t\xC3\xA9.txt",
                             "disc/big.bin", "disc/EXTRAS/notes.txt", "disc/VIDEO_TS", "disc/AUDIO_TS",
                             "disc/EXTRAS", "disc"})
        tree_.SetTimes(path, accessTime, modificationTime);

    RecordingMedia media(1200000, 0);
    ASSERT_EQ(RunBuild(media, tracePath_.c_str()), 0) << Errors();

    const std::string actual = MaskClock(ReadTraceText(tracePath_));
    const std::string expected = ReadTraceText(GoldenPath("small_build.txt"));
    if (actual != expected) {
        // Left beside the test for a look (and, when the change is meant, as
        // the new expected file).
        std::ofstream(std::string(VEKUDFS_TRACE_ACTUAL_DIR) + "/small_build.txt") << actual;
    }
    EXPECT_EQ(actual, expected);
}

// A build that fails after the trace file was created (an over-long volume
// name) leaves the file, empty.
TEST_F(TracedBuild, FailedBuildLeavesAnEmptyTrace) {
    { std::ofstream(tracePath_) << "the trace of an earlier build\n"; }
    layout_.SetVolumeName(std::string(129, 'V'));
    disc_.AddFileSystem(40960);
    disc_.AddFile(Layout::kRoot, "a.bin", 100);
    RecordingMedia media(4000, 0);
    EXPECT_EQ(RunBuild(media, tracePath_.c_str()), -1);
    EXPECT_FALSE(CErrorQueue::Entries().empty());
    ASSERT_TRUE(std::filesystem::exists(tracePath_));
    EXPECT_EQ(std::filesystem::file_size(tracePath_), 0u);
}

// A trace file that cannot be created is no failure: the build goes on.
TEST_F(TracedBuild, UncreatableTraceDoesNotStopTheBuild) {
    layout_.SetVolumeName("V");
    disc_.AddFileSystem(40960);
    disc_.AddFile(Layout::kRoot, "a.bin", 100);
    RecordingMedia media(4000, 0);
    const std::string path = tree_.Path("missing/trace.txt");
    EXPECT_EQ(RunBuild(media, path.c_str()), 0);
    EXPECT_TRUE(CErrorQueue::Entries().empty());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(media.closed);
}

}  // namespace
