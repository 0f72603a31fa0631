#include "vekudfs/build_disc_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "entry/disk_image_exception.h"
#include "host_compat.h"
#include "layout/layout.h"
#include "maker/image_view.h"
#include "maker/recording_media.h"
#include "maker/tree_layout.h"
#include "support/captured_output.h"
#include "support/file_size_limit.h"
#include "support/temp_tree.h"
#include "vekudfs/error_queue.h"

using veklayout::ElementKind;
using veklayout::Layout;

namespace {

constexpr uint32_t kLongestExtent = (1u << 30) - 2048;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string Backslashed(std::string text) {
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// A virtual DVD whose writer fails as a platform's might: the failure reaches
// the builder unchanged.
class RefusingMedia : public RecordingMedia {
public:
    using RecordingMedia::RecordingMedia;

private:
    void AddFile(const char*, unsigned, unsigned, unsigned) override {
        throw CDiskImageException(2, StringView("registration refused"));
    }
};


class BuildTest : public ::testing::Test {
protected:
    void SetUp() override {
        CErrorQueue::Clear();
        out_ = tree_.Folder("out");
        layout_.SetVolumeName("VOLUME");
        layout_.SetVolumeSetName("SET");
    }
    int RunBuild(RecordingMedia& media, const std::string& output = {}, const std::string& trace = {}) {
        CapturedOutput listing(STDOUT_FILENO);
        CBuildUdfImage builder;
        const int result = builder.Build(layout_, (output.empty() ? out_ : output).c_str(), &media,
                                         trace.empty() ? nullptr : trace.c_str());
        listing_ = listing.Finish();
        return result;
    }
    ImageView Image() const { return ImageView(out_ + "/udfs.bin"); }
    // The registration group of a host directory.
    // The registration names a host folder as the build was given it, with
    // its drive on Windows ("C:/..."; a Linux path has none).
    static std::string Registered(const std::string& folder) { return folder; }
    const RegisteredGroup* Group(const RecordingMedia& media, const std::string& folder) const {
        for (const RegisteredGroup& group : media.groups) {
            if (group.directory == Registered(folder))
                return &group;
        }
        return nullptr;
    }

    TempTree tree_;
    TreeLayout disc_{tree_};
    Layout& layout_ = disc_.layout;
    std::string out_;
    std::string listing_;
};

// Files of 0, 1, 2048 and 5000 bytes in the root, a file two folders down and
// an empty folder, on one layer of 4000 sectors.
TEST_F(BuildTest, ASmallTreeIsWrittenRegisteredAndReportedBack) {
    const unsigned long fileSystem = disc_.AddFileSystem(40960);
    const std::vector<std::pair<std::string, uint64_t>> rootFiles = {
        {"empty.txt", 0}, {"one.bin", 1}, {"block.bin", 2048}, {"five.bin", 5000}};
    std::map<std::string, unsigned long> elements;
    for (const auto& [name, size] : rootFiles)
        elements[name] = disc_.AddFile(Layout::kRoot, name, size);
    const unsigned long sub = disc_.AddFolder(Layout::kRoot, "sub");
    const unsigned long deep = disc_.AddFolder(sub, "deep");
    elements["sub/deep/x.txt"] = disc_.AddFile(deep, "x.txt", 10);
    disc_.AddFolder(Layout::kRoot, "void");

    RecordingMedia media(4000, 0);
    ASSERT_EQ(RunBuild(media), 0);
    EXPECT_TRUE(CErrorQueue::Entries().empty());

    // The listing: one line per data block from block 2 on, and the running total.
    const std::vector<std::string> lines = Lines(listing_);
    ASSERT_EQ(lines.size(), 12u) << listing_;
    const uint32_t before = static_cast<uint32_t>(std::stoul(lines[1].substr(14))) - 20;
    const std::vector<std::string> expected = {
        "File #2, layer 0, Marker, 20 blocks, (file system)", "Total blocks: " + std::to_string(before + 20),
        "File #3, layer 0, File, 0 blocks, empty.txt",       "Total blocks: " + std::to_string(before + 20),
        "File #4, layer 0, File, 1 blocks, one.bin",         "Total blocks: " + std::to_string(before + 21),
        "File #5, layer 0, File, 1 blocks, block.bin",       "Total blocks: " + std::to_string(before + 22),
        "File #6, layer 0, File, 3 blocks, five.bin",        "Total blocks: " + std::to_string(before + 25),
        "File #7, layer 0, File, 1 blocks, x.txt",           "Total blocks: " + std::to_string(before + 26),
    };
    EXPECT_EQ(lines, expected);

    // Every entry of the tree, sealed where its identifier says.
    const ImageView image = Image();
    ASSERT_EQ(image.TotalSectors(), 4000u);
    std::vector<std::string> broken;
    const std::map<std::string, ViewEntry> tree = image.Tree(&broken);
    EXPECT_TRUE(broken.empty());
    std::vector<std::string> paths;
    for (const auto& [path, entry] : tree)
        paths.push_back(path);
    EXPECT_EQ(paths, (std::vector<std::string>{"", "block.bin", "empty.txt", "five.bin", "one.bin", "sub",
                                               "sub/deep", "sub/deep/x.txt", "void"}));
    EXPECT_EQ(tree.at("").linkCount, 3) << "the root and its two subdirectories";
    EXPECT_EQ(tree.at("sub").linkCount, 2);
    EXPECT_EQ(tree.at("void").linkCount, 1);
    EXPECT_EQ(tree.at("").uniqueId, 0u);
    const uint64_t first = tree.at("empty.txt").uniqueId;
    EXPECT_EQ(tree.at("one.bin").uniqueId, first + 1) << "files in data-block order";
    EXPECT_EQ(tree.at("sub/deep/x.txt").uniqueId, first + 4);
    EXPECT_EQ(tree.at("sub").uniqueId, first + 5) << "then the directories in walk order";
    EXPECT_EQ(tree.at("void").uniqueId, first + 7);
    EXPECT_EQ(image.U64(96 * 2048 + 40), first + 8) << "the integrity descriptor takes the next one";
    EXPECT_EQ(image.U32(96 * 2048 + 120), 11u) << "number of files: elements + 1";
    EXPECT_EQ(image.U32(96 * 2048 + 124), 4u) << "directories";

    // Positions reported to the layout agree with the entries.
    for (const auto& [path, element] : elements) {
        SCOPED_TRACE(path);
        const ViewEntry& entry = tree.at(path);
        ASSERT_EQ(entry.extents.size(), 1u);
        EXPECT_EQ(layout_.StartLsn(element), entry.extents[0].second + 257);
        EXPECT_EQ(layout_.BlockSize(element), entry.blocksRecorded);
        EXPECT_EQ(entry.informationLength, layout_.Size(element));
        EXPECT_GE(layout_.StartLsn(element), 257u);
        EXPECT_LE(layout_.StartLsn(element) + layout_.BlockSize(element), 4000u - 1);
    }
    EXPECT_EQ(layout_.BlockSize(elements["empty.txt"]), 1u);
    EXPECT_EQ(layout_.BlockSize(elements["five.bin"]), 3u);
    EXPECT_EQ(layout_.StartLsn(fileSystem), 0u) << "the file-system element gets no position";

    // The registration: the pieces of udfs.bin, then one group per directory.
    EXPECT_EQ(media.opened, 1);
    EXPECT_TRUE(media.closed);
    EXPECT_FALSE(media.abandoned);
    EXPECT_TRUE(media.problems.empty());
    ASSERT_EQ(media.groups.size(), 5u);
    const uint32_t f = image.FileSetBlock();
    EXPECT_EQ(media.groups[0].directory, Registered(out_));
    const std::vector<RegisteredPiece> pieces = {
        {"udfs.bin", 16, 3, 32768},   {"udfs.bin", 48, 6, 98304},   {"udfs.bin", 64, 6, 131072},
        {"udfs.bin", 96, 2, 196608},  {"udfs.bin", 256, 1, 524288}, {"udfs.bin", 257 + f, 21, 528384},
        {"udfs.bin", 3999, 1, 526336},
    };
    EXPECT_EQ(media.groups[0].pieces, pieces);
    const std::string root = Registered(disc_.SourceRoot());
    std::vector<std::string> directories;
    for (const RegisteredGroup& group : media.groups) {
        directories.push_back(group.directory);
        EXPECT_TRUE(group.finished);
    }
    EXPECT_EQ(directories, (std::vector<std::string>{Registered(out_), root, root + "/sub", root + "/sub/deep", root + "/void"}));
    std::vector<RegisteredPiece> rootPieces;
    for (const auto& [name, size] : rootFiles)
        rootPieces.push_back({name, static_cast<unsigned>(layout_.StartLsn(elements[name])),
                              static_cast<unsigned>(layout_.BlockSize(elements[name])), 0});
    EXPECT_EQ(media.groups[1].pieces, rootPieces);
    EXPECT_TRUE(media.groups[2].pieces.empty());
    EXPECT_EQ(media.groups[3].pieces, (std::vector<RegisteredPiece>{
                                          {"x.txt", static_cast<unsigned>(layout_.StartLsn(elements["sub/deep/x.txt"])), 1, 0}}));

    // The fixed records at their places in udfs.bin.
    EXPECT_EQ(image.U8(16 * 2048 + 1), 'B');
    EXPECT_EQ(image.U8(17 * 2048 + 1), 'N');
    EXPECT_TRUE(image.TagOk(256 * 2048, 256));
    EXPECT_TRUE(image.TagOk(257 * 2048, 3999)) << "the end anchor in file block 257";
    EXPECT_EQ(image.U16(258 * 2048), 256u) << "the file set descriptor in file block 258";
    EXPECT_TRUE(image.TagOk(258 * 2048, f));
    EXPECT_TRUE(image.TagOk(259 * 2048, f + 1));
    EXPECT_EQ(image.U32(258 * 2048 + 400 + 4), f + 2) << "root ICB";
}

// N = 1000 (capacities 999 and 0), a 5000-byte file and then a 20480-byte
// file-system element: the file's data at sectors 486 to 488, F = 232, the
// root's entry at sector 491 and the file's at 492.
TEST_F(BuildTest, TheWorkedExampleIsPackedIntoTheImageFileAndRegisteredPieceByPiece) {
    const unsigned long movie = disc_.AddFile(Layout::kRoot, "movie.bin", 5000);
    disc_.AddFileSystem(20480);
    RecordingMedia media(999, 0);
    ASSERT_EQ(RunBuild(media), 0);
    EXPECT_EQ(layout_.StartLsn(movie), 486u);
    EXPECT_EQ(layout_.BlockSize(movie), 3u);

    ASSERT_EQ(media.groups.size(), 2u);
    const std::vector<RegisteredPiece> pieces = {
        {"udfs.bin", 16, 3, 32768},   {"udfs.bin", 48, 6, 98304},   {"udfs.bin", 64, 6, 131072},
        {"udfs.bin", 96, 2, 196608},  {"udfs.bin", 256, 1, 524288}, {"udfs.bin", 489, 11, 528384},
        {"udfs.bin", 999, 1, 526336},
    };
    EXPECT_EQ(media.groups[0].pieces, pieces);
    EXPECT_EQ(media.groups[1].directory, Registered(disc_.SourceRoot()));
    EXPECT_EQ(media.groups[1].pieces, (std::vector<RegisteredPiece>{{"movie.bin", 486, 3, 0}}));

    // File blocks: 257 the end anchor, 258 and 259 the file set descriptor
    // and its terminator, 260 the root (sector 491), 261 the file's entry
    // (sector 492), the last piece written: the file ends with its 184 bytes.
    const ImageView image = Image();
    EXPECT_EQ(image.FileSize(), 261u * 2048 + 184);
    struct Block {
        uint32_t fileBlock;
        uint32_t tagIdentifier;
        uint32_t tagLocation;
    };
    const Block written[] = {
        {256, 2, 256}, {257, 2, 999}, {258, 256, 232}, {259, 8, 233}, {260, 261, 234}, {261, 261, 235},
    };
    for (const Block& block : written) {
        SCOPED_TRACE(block.fileBlock);
        EXPECT_EQ(image.U16(uint64_t{block.fileBlock} * 2048), block.tagIdentifier);
        EXPECT_TRUE(image.TagOk(uint64_t{block.fileBlock} * 2048, block.tagLocation));
    }
}

// The volume set identifier is the build time in upper-case hexadecimal, eight
// underscores and the volume set name; the volume identifier is the name.
TEST_F(BuildTest, TheVolumeSetIdentifierStartsWithTheBuildTime) {
    disc_.AddFileSystem(20480);
    RecordingMedia media(2000, 0);
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(RunBuild(media), 0);
    const std::time_t after = std::time(nullptr);
    const ImageView image = Image();
    const auto dstring = [&image](uint64_t at, uint32_t size) {
        std::string text;
        for (uint32_t i = 1; i < image.U8(at + size - 1); ++i)
            text.push_back(static_cast<char>(image.U8(at + i)));
        return text;
    };
    EXPECT_EQ(dstring(48 * 2048 + 24, 32), "VOLUME");
    const std::string volumeSet = dstring(48 * 2048 + 72, 128);
    ASSERT_EQ(volumeSet.size(), 19u) << volumeSet;
    EXPECT_EQ(volumeSet.substr(8), "________SET");
    const std::string clock = volumeSet.substr(0, 8);
    EXPECT_EQ(clock.find_first_not_of("0123456789ABCDEF"), std::string::npos) << clock;
    const unsigned long stamp = std::stoul(clock, nullptr, 16);
    EXPECT_GE(stamp, static_cast<unsigned long>(before));
    EXPECT_LE(stamp, static_cast<unsigned long>(after));
}

// The windows and the trace are opened before the names are checked: a name
// that is too long leaves "udfs.bin" and the trace file there, both emptied.
TEST_F(BuildTest, ANameTooLongLeavesAnEmptyImageFileAndAnEmptyTrace) {
    struct Case {
        std::string volumeName;
        std::string volumeSetName;
        std::string text;
    };
    const Case cases[] = {
        {std::string(129, 'v'), "SET", "Volume: " + std::string(129, 'v')},
        {"VOLUME", std::string(113, 's'), "Volume Set: " + std::string(113, 's')},
    };
    disc_.AddFileSystem(20480);
    disc_.AddFile(Layout::kRoot, "a.bin", 5000);
    const std::string trace = tree_.Path("trace.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 12));
        CErrorQueue::Clear();
        for (const std::string& stale : {out_ + "/udfs.bin", trace})
            tree_.File(stale.substr(tree_.Root().size() + 1), 100);
        layout_.SetVolumeName(c.volumeName);
        layout_.SetVolumeSetName(c.volumeSetName);
        RecordingMedia media(2000, 0);
        EXPECT_EQ(RunBuild(media, {}, trace), -1);
        ASSERT_EQ(CErrorQueue::Entries().size(), 1u);
        EXPECT_EQ(*CErrorQueue::Entries()[0].text, c.text);
        EXPECT_TRUE(listing_.empty()) << "the data blocks are read after the names";
        for (const std::string& path : {out_ + "/udfs.bin", trace}) {
            ASSERT_TRUE(std::filesystem::exists(path)) << path;
            EXPECT_EQ(std::filesystem::file_size(path), 0u) << path;
        }
    }
}

// A failure of the virtual DVD's writer ends the build; the writer is then
// destroyed without Close, which voids the registration. The trace was
// written before the registration began.
TEST_F(BuildTest, AWriterThatFailsIsAbandonedUnclosed) {
    disc_.AddFileSystem(20480);
    disc_.AddFile(Layout::kRoot, "a.bin", 5000);
    const std::string trace = tree_.Path("trace.txt");
    RefusingMedia media(2000, 0);
    EXPECT_EQ(RunBuild(media, {}, trace), -1);
    ASSERT_EQ(CErrorQueue::Entries().size(), 1u);
    EXPECT_EQ(CErrorQueue::Entries()[0].code, 13u);
    EXPECT_EQ(*CErrorQueue::Entries()[0].text, "registration refused");
    // The maker's writer, then the one Build drops to void the medium.
    EXPECT_EQ(media.opened, 2);
    EXPECT_FALSE(media.closed);
    EXPECT_TRUE(media.abandoned);
    EXPECT_GT(std::filesystem::file_size(trace), 0u);
}

// The image file cannot grow past file block 260 (the root's entry): the
// failed write surfaces at the next seek of the file-system window, the build
// ends with code 2 and the image file's path, the trace stays empty and
// nothing is registered: the only writer is the one Build drops unclosed to
// void the medium.
TEST_F(BuildTest, AWriteThatFailsEndsTheBuildBeforeTheTraceAndTheRegistration) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows has no per-process file size limit (setrlimit) to make a write fail";
#else
    disc_.AddFile(Layout::kRoot, "movie.bin", 5000);
    disc_.AddFileSystem(20480);
    const std::string trace = tree_.Path("trace.txt");
    RecordingMedia media(999, 0);
    int result = 0;
    {
        FileSizeLimit limit(260 * 2048);
        result = RunBuild(media, {}, trace);
    }
    EXPECT_EQ(result, -1);
    ASSERT_EQ(CErrorQueue::Entries().size(), 1u);
    EXPECT_EQ(CErrorQueue::Entries()[0].code, 13u);
    EXPECT_EQ(*CErrorQueue::Entries()[0].text, Backslashed(out_ + "/udfs.bin"));
    EXPECT_NE(listing_.find("Unable to set file pointer on image file!\n"), std::string::npos) << listing_;
    EXPECT_EQ(media.opened, 1);
    EXPECT_TRUE(media.groups.empty());
    EXPECT_FALSE(media.closed);
    EXPECT_TRUE(media.abandoned);
    EXPECT_EQ(std::filesystem::file_size(trace), 0u);
#endif
}

TEST_F(BuildTest, OnTwoLayersEachHalfHoldsItsOwnData) {
    disc_.AddFileSystem(20480);
    const unsigned long low = disc_.AddFile(Layout::kRoot, "low.bin", 4096, 0);
    const unsigned long high = disc_.AddFile(Layout::kRoot, "high.bin", 4096, 1);
    RecordingMedia media(1100, 900);
    ASSERT_EQ(RunBuild(media), 0);
    EXPECT_LE(layout_.StartLsn(low) + 2, 1000u) << "layer 0 ends at the middle, sector 1000";
    EXPECT_EQ(layout_.StartLsn(high), 1001u) << "after the reserved block that opens layer 1";
    std::vector<std::string> broken;
    const auto tree = Image().Tree(&broken);
    EXPECT_TRUE(broken.empty());
    EXPECT_EQ(tree.count("high.bin"), 1u);
    EXPECT_TRUE(Image().TagOk(257 * 2048, 1999));
}

// On one layer of 1000 sectors a file of 700 blocks is more than half the
// disc: the contents start at sector 257 with the reserved block, the file
// follows, and the disc is read back whole, the end anchor in its last sector.
TEST_F(BuildTest, OnOneLayerAFileMayTakeMoreThanHalfTheDisc) {
    const unsigned long big = disc_.AddFile(Layout::kRoot, "big.bin", 700 * 2048);
    const unsigned long after = disc_.AddFile(Layout::kRoot, "after.bin", 5000, 1);
    disc_.AddFileSystem(20480);
    RecordingMedia media(1000, 0);
    ASSERT_EQ(RunBuild(media), 0);
    EXPECT_EQ(layout_.StartLsn(big), 258u) << "right after the reserved block at sector 257";
    EXPECT_EQ(layout_.BlockSize(big), 700u);
    EXPECT_EQ(layout_.StartLsn(after), 258u + 700 + 11)
        << "layer 1's contents right after layer 0's: the file-system area (10 blocks + 1) lies between";
    std::vector<std::string> broken;
    const auto tree = Image().Tree(&broken);
    EXPECT_TRUE(broken.empty());
    EXPECT_EQ(tree.count("big.bin"), 1u);
    EXPECT_TRUE(Image().TagOk(257 * 2048, 999)) << "the end anchor";
    const RegisteredGroup* root = Group(media, disc_.SourceRoot());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->pieces, (std::vector<RegisteredPiece>{{"big.bin", 258, 700, 0}, {"after.bin", 969, 3, 0}}));
}

// A DVD-Video disc's files are one gapless run in disc order, since players
// find the video by the sector addresses the IFO files record: on two layers
// the reserved block stays on layer 0 for a disc whose root holds a VIDEO_TS
// folder, and layer 1's first file begins exactly at the layer change.
// Every other disc keeps the reserved block first on layer 1.
TEST_F(BuildTest, OnTwoLayersADvdVideoDiscRunsOnAcrossTheLayerChange) {
    struct Case {
        const char* what;
        const char* folder;  // holds the title set's files; nullptr: the root
        bool fileNamedVideoTs;
        uint32_t layer1Start;  // of VTS_01_2.VOB
    };
    const Case cases[] = {
        {"VIDEO_TS in the root", "VIDEO_TS", false, 1000},
        {"VIDEO_TS one folder down", "x/VIDEO_TS", false, 1001},
        {"a file named VIDEO_TS", nullptr, true, 1001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        TreeLayout disc(tree);
        disc.layout.SetVolumeName("DVD");
        disc.AddFileSystem(40960);
        unsigned long folder = Layout::kRoot;
        if (c.folder != nullptr) {
            std::string path = c.folder;
            for (std::size_t from = 0; from <= path.size();) {
                const std::size_t slash = std::min(path.find('/', from), path.size());
                folder = disc.AddFolder(folder, path.substr(from, slash - from));
                from = slash + 1;
            }
        }
        if (c.fileNamedVideoTs)
            disc.AddFile(Layout::kRoot, "VIDEO_TS", 10);
        const unsigned long ifo = disc.AddFile(folder, "VTS_01_0.IFO", 12288);
        const unsigned long part1 = disc.AddFile(folder, "VTS_01_1.VOB", 300 * 2048);
        const unsigned long part2 = disc.AddFile(folder, "VTS_01_2.VOB", 200 * 2048, 1);
        const unsigned long part3 = disc.AddFile(folder, "VTS_01_3.VOB", 100 * 2048, 1);
        const std::string out = tree.Folder("out");
        RecordingMedia media(1000, 1000);
        CapturedOutput listing(STDOUT_FILENO);
        CBuildUdfImage builder;
        const int result = builder.Build(disc.layout, out.c_str(), &media, nullptr);
        listing.Finish();
        ASSERT_EQ(result, 0);
        EXPECT_EQ(disc.layout.StartLsn(part2), c.layer1Start);
        EXPECT_EQ(disc.layout.StartLsn(part1) + 300, 1000u) << "layer 0's contents end at the layer change";
        EXPECT_EQ(disc.layout.StartLsn(ifo) + 6, disc.layout.StartLsn(part1));
        EXPECT_EQ(disc.layout.StartLsn(part2) + 200, disc.layout.StartLsn(part3));
        std::vector<std::string> broken;
        ImageView(out + "/udfs.bin").Tree(&broken);
        EXPECT_TRUE(broken.empty());
    }
}

// 50 names of 5 bytes: 40 + 50 x 44 = 2240 bytes of identifiers, too many
// for the entry's block; the 46th child starts at byte 2020 and runs on into
// the second block of the run.
TEST_F(BuildTest, ALargeDirectoryGetsADataRunAndItsIdentifiersMayStraddleBlocks) {
    disc_.AddFileSystem(60 * 2048);
    const unsigned long wide = disc_.AddFolder(Layout::kRoot, "wide");
    for (int i = 0; i < 50; ++i)
        disc_.AddFile(wide, "f" + std::to_string(1000 + i).substr(0, 4), 1);
    RecordingMedia media(2000, 0);
    ASSERT_EQ(RunBuild(media), 0);
    const ImageView image = Image();
    std::vector<std::string> broken;
    const auto tree = image.Tree(&broken);
    EXPECT_TRUE(broken.empty());
    const ViewEntry& directory = tree.at("wide");
    EXPECT_FALSE(directory.Embedded());
    EXPECT_EQ(directory.informationLength, 2240u);
    EXPECT_EQ(directory.blocksRecorded, 2u);
    ASSERT_EQ(directory.extents.size(), 1u);
    EXPECT_EQ(directory.extents[0].first, 2240u);
    const std::vector<ViewIdentifier> identifiers = image.Identifiers(directory);
    ASSERT_EQ(identifiers.size(), 51u);
    EXPECT_EQ(identifiers[46].offsetInBlock, 2020u);
    EXPECT_EQ(identifiers[46].tagLocation, directory.extents[0].second) << "the block it starts in";
    EXPECT_TRUE(identifiers[46].tagOk);
    EXPECT_EQ(identifiers[47].tagLocation, directory.extents[0].second + 1);
    EXPECT_EQ(tree.count("wide/f1049"), 1u);
}

// Place-holders and non-empty empty elements that the tree lists get an
// identifier, so they get their file entry too; outside the tree they are
// only reserved and reported.
TEST_F(BuildTest, PlaceHoldersAndEmptyElementsInTheTreeGetTheirEntries) {
    disc_.AddFileSystem(40960);
    const unsigned long sub = disc_.AddFolder(Layout::kRoot, "sub");
    const unsigned long hold = disc_.AddReserved(sub, ElementKind::PlaceHolder, "hold.bin", 4096);
    const unsigned long gap = disc_.AddReserved(sub, ElementKind::Empty, "gap", 3000);
    const unsigned long spare = disc_.AddReserved(0, ElementKind::PlaceHolder, "spare", 8192);
    RecordingMedia media(2000, 0);
    ASSERT_EQ(RunBuild(media), 0);

    std::vector<std::string> broken;
    const auto tree = Image().Tree(&broken);
    EXPECT_TRUE(broken.empty());
    ASSERT_EQ(tree.count("sub/hold.bin"), 1u);
    ASSERT_EQ(tree.count("sub/gap"), 1u);
    EXPECT_EQ(tree.at("sub/hold.bin").informationLength, 4096u);
    EXPECT_EQ(tree.at("sub/gap").informationLength, 3000u);
    EXPECT_EQ(tree.at("sub/gap").blocksRecorded, 2u);
    for (unsigned long element : {hold, gap, spare}) {
        EXPECT_GE(layout_.StartLsn(element), 257u) << element;
        EXPECT_EQ(layout_.BlockSize(element), element == spare ? 4u : 2u) << element;
    }
    const RegisteredGroup* group = Group(media, disc_.SourceRoot() + "/sub");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->pieces, (std::vector<RegisteredPiece>{
                                 {"hold.bin", static_cast<unsigned>(layout_.StartLsn(hold)), 2, 0},
                                 {"gap", static_cast<unsigned>(layout_.StartLsn(gap)), 2, 0}}));
    for (const RegisteredGroup& g : media.groups) {
        for (const RegisteredPiece& piece : g.pieces)
            EXPECT_NE(piece.name, "spare") << "not in the tree, not on the disc";
    }
}

// DVD-Video players follow allocation descriptors only: with a VIDEO_TS
// folder in the root, the root, VIDEO_TS and AUDIO_TS beside it keep their
// identifiers in a block of their own; every other folder (one of those names
// elsewhere, a folder inside VIDEO_TS) is embedded when it fits, and so is
// everything on a disc whose root has no VIDEO_TS folder.
TEST_F(BuildTest, TheDvdVideoFoldersAndTheRootAreNeverEmbedded) {
    struct Case {
        const char* what;
        std::vector<std::string> folders;  // parents before children
        std::vector<std::string> files;
        std::vector<std::string> separate;
        std::vector<std::string> embedded;
    };
    const Case cases[] = {
        {"a DVD-Video disc",
         {"VIDEO_TS", "AUDIO_TS", "EXTRA", "VIDEO_TS/MENU", "EXTRA/AUDIO_TS", "EXTRA/VIDEO_TS"},
         {"VIDEO_TS/VIDEO_TS.IFO", "VIDEO_TS/VTS_01_1.VOB", "EXTRA/readme.txt"},
         {"", "VIDEO_TS", "AUDIO_TS"},
         {"EXTRA", "VIDEO_TS/MENU", "EXTRA/AUDIO_TS", "EXTRA/VIDEO_TS"}},
        {"VIDEO_TS one folder down",
         {"x", "x/VIDEO_TS", "AUDIO_TS", "EXTRA"},
         {"x/VIDEO_TS/VIDEO_TS.IFO", "EXTRA/readme.txt"},
         {},
         {"", "x", "x/VIDEO_TS", "AUDIO_TS", "EXTRA"}},
        {"a file named VIDEO_TS", {"AUDIO_TS"}, {"VIDEO_TS"}, {}, {"", "AUDIO_TS"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        TreeLayout disc(tree);
        disc.AddFileSystem(40960);
        std::map<std::string, unsigned long> folders = {{"", Layout::kRoot}};
        const auto parentOf = [&folders](const std::string& path) {
            const std::size_t slash = path.rfind('/');
            return std::make_pair(folders.at(slash == std::string::npos ? "" : path.substr(0, slash)),
                                  slash == std::string::npos ? path : path.substr(slash + 1));
        };
        for (const std::string& path : c.folders) {
            const auto [parent, name] = parentOf(path);
            folders[path] = disc.AddFolder(parent, name);
        }
        for (const std::string& path : c.files) {
            const auto [parent, name] = parentOf(path);
            disc.AddFile(parent, name, 12288);
        }
        const std::string out = tree.Folder("out");
        RecordingMedia media(3000, 0);
        CapturedOutput listing(STDOUT_FILENO);
        CBuildUdfImage builder;
        const int result = builder.Build(disc.layout, out.c_str(), &media, nullptr);
        listing.Finish();
        ASSERT_EQ(result, 0);
        std::vector<std::string> broken;
        const auto entries = ImageView(out + "/udfs.bin").Tree(&broken);
        EXPECT_TRUE(broken.empty());
        for (const std::string& path : c.separate) {
            SCOPED_TRACE(path);
            const ViewEntry& entry = entries.at(path);
            EXPECT_FALSE(entry.Embedded());
            EXPECT_EQ(entry.flags, 0x230);
            ASSERT_EQ(entry.extents.size(), 1u);
            EXPECT_EQ(entry.extents[0].first, entry.informationLength);
            EXPECT_EQ(entry.blocksRecorded, entry.informationLength / 2048 + 1);
        }
        for (const std::string& path : c.embedded)
            EXPECT_TRUE(entries.at(path).Embedded()) << path;
    }
}

TEST_F(BuildTest, TheListingNamesEveryDataBlockByKind) {
    const unsigned long folder = disc_.AddFolder(Layout::kRoot, "folder");
    layout_.AddDataBlock(folder);
    disc_.AddFileSystem(20480);
    disc_.AddReserved(0, ElementKind::Empty, "nothing", 0);
    disc_.AddReserved(0, ElementKind::PlaceHolder, "later", 3000);
    const unsigned long percent = disc_.AddFile(Layout::kRoot, "100%done %s.txt", 5000, 1);
    const unsigned long marker = layout_.AddElement(ElementKind::Marker, "mark", 4096);
    layout_.AddDataBlock(marker);
    RecordingMedia media(2000, 0);
    ASSERT_EQ(RunBuild(media), 0);
    std::vector<std::string> lines = Lines(listing_);
    ASSERT_EQ(lines.size(), 12u);
    std::vector<std::string> fileLines;
    for (std::size_t i = 0; i < lines.size(); i += 2)
        fileLines.push_back(lines[i]);
    EXPECT_EQ(fileLines, (std::vector<std::string>{
                             "File #2, layer 0, Dir, 0 blocks, folder",
                             "File #3, layer 0, Marker, 10 blocks, (file system)",
                             "File #4, layer 0, Empty, 0 blocks, nothing",
                             "File #5, layer 0, Placeholder, 2 blocks, later",
                             "File #6, layer 1, File, 3 blocks, 100%done %s.txt",
                             "File #7, layer 0, Marker, 2 blocks, mark",
                         }));
    EXPECT_EQ(std::stoul(lines[11].substr(14)) - std::stoul(lines[1].substr(14)), 17u);
    EXPECT_EQ(layout_.StartLsn(folder), 0u) << "a directory's data block reserves nothing";
    EXPECT_EQ(layout_.StartLsn(marker), 0u);
    EXPECT_GE(layout_.StartLsn(percent), 1000u);
}

// A file of a little over 2 GiB, sparse on the host: its one data run is
// described by three extents, the first two of 2^30 - 2048 bytes.
TEST_F(BuildTest, AFileOverTwoGibibytesIsDescribedByThreeExtents) {
    const uint64_t size = (uint64_t{2} << 30) + 12345;
    disc_.AddFileSystem(20480);
    const unsigned long big = disc_.AddFile(Layout::kRoot, "big.vob", size);
    RecordingMedia media(2295104, 0);
    ASSERT_EQ(RunBuild(media), 0);
    std::vector<std::string> broken;
    const auto tree = Image().Tree(&broken);
    EXPECT_TRUE(broken.empty());
    const ViewEntry& entry = tree.at("big.vob");
    EXPECT_EQ(entry.informationLength, size);
    EXPECT_EQ(entry.lengthOfAllocationDescriptors, 24u);
    EXPECT_EQ(entry.crcLength, 184u);
    const uint32_t start = static_cast<uint32_t>(layout_.StartLsn(big) - 257);
    EXPECT_EQ(entry.extents, (std::vector<std::pair<uint32_t, uint32_t>>{
                                 {kLongestExtent, start},
                                 {kLongestExtent, start + kLongestExtent / 2048},
                                 {static_cast<uint32_t>(size - 2 * uint64_t{kLongestExtent}), start + 2 * (kLongestExtent / 2048)}}));
    const uint32_t blocks = static_cast<uint32_t>((size + 2047) / 2048);
    EXPECT_EQ(entry.blocksRecorded, blocks);
    EXPECT_EQ(layout_.BlockSize(big), blocks);
    EXPECT_EQ(media.groups[1].pieces, (std::vector<RegisteredPiece>{{"big.vob", start + 257, blocks, 0}}));
}

// With layer 0 filled by the file-system area alone, the file set descriptor
// lies at partition block 0 and the file-system window's base sector, F - 1,
// wraps around: sector 257 still lands at file block 258.
TEST_F(BuildTest, AFileSetDescriptorAtBlockZeroIsWrittenInPlace) {
    disc_.AddFileSystem(742 * 2048);
    disc_.AddFile(Layout::kRoot, "a.bin", 5000, 1);
    RecordingMedia media(1000, 1000);
    ASSERT_EQ(RunBuild(media), 0) << listing_;
    const ImageView image = Image();
    EXPECT_EQ(image.FileSetBlock(), 0u);
    EXPECT_TRUE(image.TagOk(258 * 2048, 0)) << "the file set descriptor at sector 257";
    EXPECT_TRUE(image.TagOk(259 * 2048, 1));
    std::vector<std::string> broken;
    EXPECT_EQ(image.Tree(&broken).count("a.bin"), 1u);
    EXPECT_TRUE(broken.empty());
}

TEST_F(BuildTest, ASecondBuildContinuesTheCountersOfTheFirst) {
    disc_.AddFileSystem(20480);
    disc_.AddFile(Layout::kRoot, "a.bin", 5000);
    RecordingMedia first(2000, 0);
    ASSERT_EQ(RunBuild(first), 0);
    const std::string firstListing = listing_;
    const uint64_t firstIntegrityId = Image().U64(96 * 2048 + 40);
    RecordingMedia second(2000, 0);
    ASSERT_EQ(RunBuild(second), 0);
    EXPECT_EQ(Image().Tree().at("a.bin").uniqueId, firstIntegrityId + 1);
    const auto total = [](const std::string& listing) { return std::stoul(Lines(listing).back().substr(14)); };
    EXPECT_EQ(total(listing_), total(firstListing) + 13);
}

TEST_F(BuildTest, NamesUpToTheirLimitsPass) {
    disc_.AddFileSystem(20480);
    layout_.SetVolumeName(std::string(128, 'v'));
    layout_.SetVolumeSetName(std::string(112, 's'));
    RecordingMedia media(2000, 0);
    EXPECT_EQ(RunBuild(media), 0);
    EXPECT_TRUE(CErrorQueue::Entries().empty());
}

// Every failure a build can meet ends it with -1 and exactly one submission
// to the error queue, with the mapped code, severity 1 and the text with
// backslashes for slashes.
TEST_F(BuildTest, EveryFailureReachesTheErrorQueueOnce) {
    struct Case {
        const char* what;
        std::function<void(TreeLayout&, TempTree&)> setUp;
        unsigned queueCode;
        std::function<std::string(TreeLayout&, TempTree&)> text;
        uint32_t layer0 = 1000;
        uint32_t layer1 = 0;
        std::string output;  // relative to the tree; empty: "out"
    };
    const auto fileSystem = [](TreeLayout& d, TempTree&) { d.AddFileSystem(20480); };
    // Enough files for the walk to have them examined on other threads, in
    // three folders; grown and gone are positions in the walk's order.
    const auto manyFiles = [](TreeLayout& d, TempTree& t, int grown, int gone) {
        d.AddFileSystem(700 * 2048);
        for (int folder = 0, n = 0; folder < 3; ++folder) {
            const unsigned long sub = d.AddFolder(Layout::kRoot, "d" + std::to_string(folder));
            for (int i = 0; i < 200; ++i, ++n) {
                const std::string name = "f" + std::to_string(n);
                d.AddFile(sub, name, 10, 0, n == grown ? 4096 : 10);
                if (n == gone)
                    std::filesystem::remove(t.Path("disc/d" + std::to_string(folder) + "/" + name));
            }
        }
    };
    const std::vector<Case> cases = {
        {"of many failing sources, the first in the walk's order (grown)",
         [&](TreeLayout& d, TempTree& t) { manyFiles(d, t, 90, 450); },
         11, [](TreeLayout& d, TempTree&) { return d.SourceRoot() + "/d0/f90"; }, 4000, 0, ""},
        {"of many failing sources, the first in the walk's order (gone)",
         [&](TreeLayout& d, TempTree& t) { manyFiles(d, t, 590, 310); },
         10, [](TreeLayout& d, TempTree&) { return d.SourceRoot() + "/d1/f310"; }, 4000, 0, ""},
        {"a gone source before a fault of the layout later in the walk",
         [&](TreeLayout& d, TempTree& t) {
             manyFiles(d, t, -1, 300);
             t.File("disc/ghost", 10);
             d.layout.AddChild(Layout::kRoot, ElementKind::File, "ghost", 10);
         },
         10, [](TreeLayout& d, TempTree&) { return d.SourceRoot() + "/d1/f300"; }, 4000, 0, ""},
        {"a source file is gone",
         [&](TreeLayout& d, TempTree& t) {
             fileSystem(d, t);
             d.AddFile(Layout::kRoot, "gone.txt", 10);
             std::filesystem::remove(t.Path("disc/gone.txt"));
         },
         10, [](TreeLayout& d, TempTree&) { return d.SourceRoot() + "/gone.txt"; }, 1000, 0, ""},
        {"a source folder is gone",
         [&](TreeLayout& d, TempTree& t) {
             fileSystem(d, t);
             d.AddFolder(Layout::kRoot, "gone");
             std::filesystem::remove(t.Path("disc/gone"));
         },
         10, [](TreeLayout& d, TempTree&) { return d.SourceRoot() + "/gone"; }, 1000, 0, ""},
        {"a source file grew",
         [&](TreeLayout& d, TempTree& t) {
             fileSystem(d, t);
             d.AddFile(Layout::kRoot, "grown.bin", 2048, 0, 2049);
         },
         11, [](TreeLayout& d, TempTree&) { return d.SourceRoot() + "/grown.bin"; }, 1000, 0, ""},
        {"the output folder is missing", fileSystem, 13,
         [](TreeLayout&, TempTree& t) { return t.Path("missing/udfs.bin"); }, 1000, 0, "missing"},
        {"the image is full",
         [&](TreeLayout& d, TempTree& t) {
             fileSystem(d, t);
             d.AddFile(Layout::kRoot, "huge.bin", 744 * 2048);
         },
         14, [](TreeLayout&, TempTree&) { return std::string(); }, 1000, 0, ""},
        {"layer 0 is full",
         [](TreeLayout& d, TempTree&) {
             d.AddFileSystem(4096);
             d.AddReserved(0, ElementKind::PlaceHolder, "hold", 241 * 2048, 0);
         },
         14, [](TreeLayout&, TempTree&) { return std::string("CUDFImageMaker::WriteImage -- Out of room on layer 0"); }, 500, 500, ""},
        {"layer 1 is full",
         [](TreeLayout& d, TempTree&) {
             d.AddFileSystem(4096);
             d.AddReserved(0, ElementKind::PlaceHolder, "hold", 499 * 2048, 1);
         },
         14, [](TreeLayout&, TempTree&) { return std::string("CUDFImageMaker::WriteImage -- Out of room on layer 1"); }, 500, 500, ""},
        {"a single layer is full",
         [](TreeLayout& d, TempTree&) {
             d.AddFileSystem(4096);
             d.AddReserved(0, ElementKind::PlaceHolder, "hold", 739 * 2048, 0);
         },
         14, [](TreeLayout&, TempTree&) { return std::string("CUDFImageMaker::WriteImage -- Out of room on layer 0"); }, 1000, 0, ""},
        {"the volume name is too long",
         [&](TreeLayout& d, TempTree& t) {
             fileSystem(d, t);
             d.layout.SetVolumeName(std::string(129, 'v'));
             d.layout.SetVolumeSetName(std::string(113, 's'));
         },
         15, [](TreeLayout&, TempTree&) { return "Volume: " + std::string(129, 'v'); }, 1000, 0, ""},
        {"the volume set name is too long",
         [&](TreeLayout& d, TempTree& t) {
             fileSystem(d, t);
             d.layout.SetVolumeSetName(std::string(113, 's'));
         },
         15, [](TreeLayout&, TempTree&) { return "Volume Set: " + std::string(113, 's'); }, 1000, 0, ""},
        {"a child of the tree has no data block",
         [&](TreeLayout& d, TempTree& t) {
             fileSystem(d, t);
             t.File("disc/ghost", 10);
             d.layout.AddChild(Layout::kRoot, ElementKind::File, "ghost", 10);
         },
         47, [](TreeLayout&, TempTree&) {
             return std::string("Layout element 3 (\"ghost\") is in the directory tree but reserves no data on the disc");
         }, 1000, 0, ""},
        {"an empty element of no size is in the tree",
         [&](TreeLayout& d, TempTree& t) {
             fileSystem(d, t);
             d.AddReserved(Layout::kRoot, ElementKind::Empty, "hole", 0);
         },
         47, [](TreeLayout&, TempTree&) {
             return std::string("Layout element 3 (\"hole\") is in the directory tree but reserves no data on the disc");
         }, 1000, 0, ""},
        {"a listed file is not in the tree",
         [&](TreeLayout& d, TempTree& t) {
             fileSystem(d, t);
             d.layout.AddDataBlock(d.layout.AddElement(ElementKind::File, "stray", 10));
         },
         47, [](TreeLayout&, TempTree&) {
             return std::string("Layout element 3 (\"stray\") is a listed file that the directory tree does not reach");
         }, 1000, 0, ""},
        {"a name that would break the message's line is shown escaped",
         [&](TreeLayout& d, TempTree& t) {
             fileSystem(d, t);
             d.layout.AddDataBlock(d.layout.AddElement(ElementKind::File, "str\nay", 10));
         },
         47, [](TreeLayout&, TempTree&) {
             return std::string("Layout element 3 (\"str\\x0Aay\") is a listed file that the directory tree does not reach");
         }, 1000, 0, ""},
        {"a file is in the tree twice",
         [&](TreeLayout& d, TempTree& t) {
             fileSystem(d, t);
             const unsigned long sub = d.AddFolder(Layout::kRoot, "sub");
             const unsigned long twice = d.AddFile(Layout::kRoot, "twice", 10);
             t.File("disc/sub/twice", 10);
             d.layout.SetFirstChild(sub, twice);
         },
         47, [](TreeLayout&, TempTree&) {
             return std::string("Layout element 4 (\"twice\") is in the directory tree more than once");
         }, 1000, 0, ""},
        {"a data block names no element",
         [&](TreeLayout& d, TempTree& t) {
             fileSystem(d, t);
             d.layout.AddDataBlock(99);
         },
         47, [](TreeLayout&, TempTree&) {
             return std::string("Layout element 99 is listed as a data block but is not an element of the layout");
         }, 1000, 0, ""},
        {"no room for the file system", [](TreeLayout& d, TempTree&) { d.AddFile(Layout::kRoot, "a", 10); }, 56,
         [](TreeLayout&, TempTree&) { return std::string(); }, 1000, 0, ""},
        {"the file system outgrows its room",
         [](TreeLayout& d, TempTree&) {
             d.AddFileSystem(4096);
             d.AddFile(Layout::kRoot, "a", 10);
         },
         55, [](TreeLayout&, TempTree&) { return std::string("2"); }, 1000, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CErrorQueue::Clear();
        TempTree tree;
        TreeLayout disc(tree);
        const std::string out = tree.Path(c.output.empty() ? "out" : c.output);
        if (c.output.empty())
            tree.Folder("out");
        c.setUp(disc, tree);
        RecordingMedia media(c.layer0, c.layer1);
        CapturedOutput listing(STDOUT_FILENO);
        CBuildUdfImage builder;
        const int result = builder.Build(disc.layout, out.c_str(), &media, nullptr);
        listing.Finish();
        EXPECT_EQ(result, -1);
        const std::vector<ErrorEntry> entries = CErrorQueue::Entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].code, c.queueCode);
        EXPECT_EQ(entries[0].severity, CError::Error);
        ASSERT_TRUE(entries[0].text.has_value());
        EXPECT_EQ(*entries[0].text, Backslashed(c.text(disc, tree)));
        EXPECT_TRUE(media.groups.empty()) << "nothing registered";
        EXPECT_FALSE(media.closed);
        EXPECT_TRUE(media.abandoned) << "the medium is left without a registration";
    }
}

// A layout that runs a hook once, when the builder reports its first position.
class HookedLayout : public Layout {
public:
    explicit HookedLayout(const Layout& layout) : Layout(layout) {}
    std::function<void()> onFirstPosition;

    bool SetStartLsn(unsigned long element, unsigned long sector) override {
        if (onFirstPosition) {
            std::function<void()> hook = std::move(onFirstPosition);
            onFirstPosition = nullptr;
            hook();
        }
        return Layout::SetStartLsn(element, sector);
    }
};

// What IFld::SetStartLsn promises and the virtual DVD's examination ahead
// relies on: the builder reports positions only once its walk has examined
// every source file, and examines none after the first. So the whole source
// tree can go at the first position, and the build still records every file
// as it was. Enough files for the walk to examine them on other threads.
TEST_F(BuildTest, PositionsComeOnlyOnceEverySourceWasExamined) {
    disc_.AddFileSystem(1000 * 2048);
    std::map<std::string, uint64_t> sizes;
    for (int folder = 0, n = 0; folder < 3; ++folder) {
        const unsigned long sub = disc_.AddFolder(Layout::kRoot, "d" + std::to_string(folder));
        for (int i = 0; i < 300; ++i, ++n) {
            const std::string name = "f" + std::to_string(n);
            disc_.AddFile(sub, name, static_cast<uint64_t>(n % 50 + 1));
            sizes["d" + std::to_string(folder) + "/" + name] = static_cast<uint64_t>(n % 50 + 1);
        }
    }
    HookedLayout layout(layout_);
    bool removed = false;
    layout.onFirstPosition = [&] {
        std::filesystem::remove_all(FsPath(disc_.SourceRoot()));
        removed = true;
    };
    RecordingMedia media(4000, 0);
    CapturedOutput listing(STDOUT_FILENO);
    CBuildUdfImage builder;
    const int result = builder.Build(layout, out_.c_str(), &media, nullptr);
    listing.Finish();
    ASSERT_TRUE(removed);
    ASSERT_EQ(result, 0) << (CErrorQueue::Entries().empty() ? "" : CErrorQueue::Entries()[0].text.value_or(""));
    const std::map<std::string, ViewEntry> tree = Image().Tree();
    for (const auto& [path, size] : sizes)
        EXPECT_EQ(tree.at(path).informationLength, size) << path;
}

// A layout that reports the status of some files as its maker examined them.
class KnownStatusLayout : public Layout {
public:
    explicit KnownStatusLayout(const Layout& layout) : Layout(layout) {}
    std::map<unsigned long, SourceStatus> known;

    bool GetSourceStatus(unsigned long element, SourceStatus& status) override {
        const auto found = known.find(element);
        if (found == known.end())
            return false;
        status = found->second;
        return true;
    }
};

// The builder records a status the layout reports instead of examining the
// file again, with the checks it makes of an examined one; a file the layout
// reports nothing for is examined as before. Enough files for the examination
// on other threads, one of them reported in the first batch and one after it.
TEST_F(BuildTest, AStatusTheLayoutReportsStandsForTheSourceFile) {
    struct Case {
        const char* what;
        uint64_t knownSize;   // of the reported files, in the layout 10 bytes
        bool reportedGone;    // the reported files' host files are gone
        bool unreportedGone;  // so is one file the layout reports nothing for
        unsigned queueCode;   // 0: built
        const char* failed;   // the file named, below the root
    };
    const std::vector<Case> cases = {
        {"reported, host files gone", 700, true, false, 0, ""},
        {"reported larger than its block", 2049, false, false, 11, "d0/f7"},
        {"not reported, host file gone", 10, false, true, 10, "d1/f300"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CErrorQueue::Clear();
        TempTree tree;
        TreeLayout disc(tree);
        disc.layout.SetVolumeName("VOLUME");
        disc.layout.SetVolumeSetName("SET");
        disc.AddFileSystem(700 * 2048);
        std::map<std::string, unsigned long> files;
        for (int folder = 0, n = 0; folder < 3; ++folder) {
            const unsigned long sub = disc.AddFolder(Layout::kRoot, "d" + std::to_string(folder));
            for (int i = 0; i < 200; ++i, ++n) {
                const std::string name = "d" + std::to_string(folder) + "/f" + std::to_string(n);
                files[name] = disc.AddFile(sub, "f" + std::to_string(n), 10);
            }
        }
        KnownStatusLayout layout(disc.layout);
        for (const char* name : {"d0/f7", "d2/f500"}) {
            layout.known[files.at(name)] = IFld::SourceStatus{c.knownSize, 0644, 1001505492, 1001505000};
            if (c.reportedGone)
                std::filesystem::remove(tree.Path(std::string("disc/") + name));
        }
        if (c.unreportedGone)
            std::filesystem::remove(tree.Path("disc/d1/f300"));
        const std::string out = tree.Folder("out");
        RecordingMedia media(4000, 0);
        CapturedOutput listing(STDOUT_FILENO);
        CBuildUdfImage builder;
        const int result = builder.Build(layout, out.c_str(), &media, nullptr);
        listing.Finish();
        if (c.queueCode != 0) {
            EXPECT_EQ(result, -1);
            ASSERT_EQ(CErrorQueue::Entries().size(), 1u);
            EXPECT_EQ(CErrorQueue::Entries()[0].code, c.queueCode);
            EXPECT_EQ(CErrorQueue::Entries()[0].text.value_or(""), Backslashed(disc.SourceRoot() + "/" + c.failed));
            continue;
        }
        ASSERT_EQ(result, 0) << (CErrorQueue::Entries().empty() ? "" : CErrorQueue::Entries()[0].text.value_or(""));
        const std::map<std::string, ViewEntry> image = ImageView(out + "/udfs.bin").Tree();
        EXPECT_EQ(image.at("d0/f7").informationLength, 700u);
        EXPECT_EQ(image.at("d2/f500").informationLength, 700u);
        EXPECT_EQ(image.at("d1/f300").informationLength, 10u) << "examined";
    }
}

#if !defined(_WIN32)
// The host's copy of the walk order (Layout::Folders, which the build session
// pairs with the registration) is the builder's: one group per folder after
// the output folder's, in that order, each with the folder's files in order.
TEST_F(BuildTest, TheRegistrationFollowsTheLayoutsFolders) {
    disc_.AddFileSystem(40960);
    const unsigned long b = disc_.AddFolder(Layout::kRoot, "b");
    disc_.AddFile(Layout::kRoot, "z.txt", 10);
    const unsigned long a = disc_.AddFolder(b, "a");
    disc_.AddFile(a, "deep.txt", 10);
    disc_.AddFolder(Layout::kRoot, "a");
    disc_.AddFile(b, "y.txt", 10);
    disc_.AddReserved(Layout::kRoot, ElementKind::PlaceHolder, "later", 3000);
    disc_.AddFile(Layout::kRoot, "m.txt", 10);
    RecordingMedia media(4000, 0);
    ASSERT_EQ(RunBuild(media), 0);
    const std::vector<Layout::Folder> folders = layout_.Folders();
    ASSERT_EQ(media.groups.size(), folders.size() + 1);
    for (std::size_t f = 0; f < folders.size(); ++f) {
        const RegisteredGroup& group = media.groups[f + 1];
        EXPECT_EQ(group.directory, folders[f].hostPath);
        std::vector<std::string> registered;
        for (const RegisteredPiece& piece : group.pieces)
            registered.push_back(piece.name);
        std::vector<std::string> files;
        for (unsigned long file : folders[f].files)
            files.push_back(layout_.Name(file));
        EXPECT_EQ(registered, files) << group.directory;
    }
}
#endif

}  // namespace
