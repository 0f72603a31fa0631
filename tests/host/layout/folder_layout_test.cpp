#include "layout/folder_layout.h"
#include "support/temp_tree.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace veklayout {

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr uint64_t kBlock = 2048;

// A folder made for one test and removed after it; the disc's tree is its
// folder "disc".
class FolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = tree_.Root();
        root_ = tree_.Folder("disc");
    }

    // A file of size bytes (sparse), with its folders.
    fs::path File(const std::string& relative, uint64_t size = 0) {
        const fs::path path = root_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).close();
        fs::resize_file(path, size);
        return path;
    }
    fs::path Folder(const std::string& relative) {
        fs::create_directories(root_ / relative);
        return root_ / relative;
    }

    FolderLayout Make(FolderLayoutOptions options = {}) { return MakeFolderLayout(root_, options); }

    TempTree tree_{"vekudfs-layout"};
    fs::path base_;
    fs::path root_;
};

std::vector<std::string> Names(const Layout& layout, const std::vector<unsigned long>& elements) {
    std::vector<std::string> names;
    for (unsigned long e : elements)
        names.push_back(layout.Name(e));
    return names;
}

// The data blocks from block 2 on, by tree path.
std::vector<std::string> DataBlockPaths(const Layout& layout) {
    std::vector<std::string> paths;
    for (std::size_t i = 1; i < layout.DataBlocks().size(); ++i)
        paths.push_back(layout.TreePath(layout.DataBlocks()[i]));
    return paths;
}

unsigned long Find(const Layout& layout, const std::string& path) {
    for (unsigned long e = 1; e <= layout.ElementCount(); ++e)
        if (layout.TreePath(e) == path && layout.Parent(e) != 0)
            return e;
    return 0;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}

TEST_F(FolderTest, EveryFolderAndFileBecomesAnElementInByteOrder) {
    File("b", 1);
    File("B", 2);
    File("a", 3);
    File("\xC3\xA9", 4);  // é sorts after every ASCII name
    File("Z/inner.txt", 5000);
    File("Z/deeper/x", 0);
    Folder("empty");
    const FolderLayout made = Make();
    const Layout& layout = made.layout;
    EXPECT_THAT(made.warnings, IsEmpty());

    EXPECT_EQ(layout.Kind(1), ElementKind::Directory);
    EXPECT_EQ(layout.SourcePath(1), root_.string());
    EXPECT_EQ(layout.Name(1), "disc");
    EXPECT_THAT(Names(layout, layout.Children(1)), ElementsAre("B", "Z", "a", "b", "empty", "\xC3\xA9"));
    const unsigned long inner = Find(layout, "Z/inner.txt");
    ASSERT_NE(inner, 0u);
    EXPECT_EQ(layout.Kind(inner), ElementKind::File);
    EXPECT_EQ(layout.Size(inner), 5000u);
    EXPECT_EQ(layout.SourcePath(inner), (root_ / "Z/inner.txt").string());
    EXPECT_EQ(layout.Kind(Find(layout, "Z/deeper")), ElementKind::Directory);
    EXPECT_THAT(layout.Children(Find(layout, "empty")), IsEmpty());

    // The file-system element leads, then the files in walk order.
    EXPECT_EQ(layout.Kind(2), ElementKind::FileSystem);
    EXPECT_EQ(layout.DataBlocks()[0], 1u);
    EXPECT_EQ(layout.DataBlocks()[1], 2u);
    EXPECT_THAT(DataBlockPaths(layout),
                ElementsAre("(file system)", "B", "Z/deeper/x", "Z/inner.txt", "a", "b", "\xC3\xA9"));
    EXPECT_THAT(layout.Validate(), IsEmpty());
}

TEST_F(FolderTest, VideoTsListsAndPlacesItsFilesInDvdVideoOrderFirst) {
    // Created in an order that byte order would keep wrong.
    for (const char* name : {"VTS_02_1.VOB", "VTS_01_0.BUP", "VTS_01_2.VOB", "VIDEO_TS.BUP", "VTS_01_1.VOB",
                             "VTS_02_0.IFO", "VTS_01_0.VOB", "VIDEO_TS.VOB", "VTS_01_0.IFO", "VIDEO_TS.IFO",
                             "VTS_02_0.BUP", "notes.txt"})
        File(std::string("VIDEO_TS/") + name, 2048);
    File("AUDIO_TS/a.aob", 10);
    File("0first.txt", 10);
    File("sub/VIDEO_TS/VTS_01_1.VOB", 10);  // not the DVD-Video folder: byte order
    File("sub/VIDEO_TS/VIDEO_TS.IFO", 10);
    const FolderLayout made = Make();
    const Layout& layout = made.layout;

    const std::vector<std::string> dvdOrder = {"VIDEO_TS.IFO", "VIDEO_TS.VOB", "VIDEO_TS.BUP", "VTS_01_0.IFO",
                                               "VTS_01_0.VOB", "VTS_01_1.VOB", "VTS_01_2.VOB", "VTS_01_0.BUP",
                                               "VTS_02_0.IFO", "VTS_02_1.VOB", "VTS_02_0.BUP", "notes.txt"};
    EXPECT_THAT(Names(layout, layout.Children(Find(layout, "VIDEO_TS"))), ElementsAreArray(dvdOrder));
    EXPECT_THAT(Names(layout, layout.Children(Find(layout, "sub/VIDEO_TS"))),
                ElementsAre("VIDEO_TS.IFO", "VTS_01_1.VOB"));

    std::vector<std::string> expected = {"(file system)"};
    for (const std::string& name : dvdOrder)
        expected.push_back("VIDEO_TS/" + name);
    for (const char* rest :
         {"0first.txt", "AUDIO_TS/a.aob", "sub/VIDEO_TS/VIDEO_TS.IFO", "sub/VIDEO_TS/VTS_01_1.VOB"})
        expected.push_back(rest);
    EXPECT_THAT(DataBlockPaths(layout), ElementsAreArray(expected));
}

TEST_F(FolderTest, FileSystemElementHoldsTheRoomTheTreeNeeds) {
    for (int i = 0; i < 300; ++i)
        File("many/file" + std::to_string(i), 1);
    File("top.txt", 1);
    const FolderLayout made = Make();
    const Layout& layout = made.layout;
    const uint64_t needed = FileSystemRoomNeeded(layout);
    // root (embedded, 1) + top.txt (1) + many: 1 entry + its identifiers
    // (40 + 10 * 44 + 290 * 48 = 14400 bytes: floor(14400 / 2048) + 1 = 8 blocks) + 300 entries.
    EXPECT_EQ(needed, 1u + 1u + 1u + 8u + 300u);
    EXPECT_EQ(layout.Size(2), FileSystemElementSize(needed));
    const uint64_t room = layout.Size(2) / kBlock - 1;  // what the builder gives the element
    EXPECT_GE(room, needed + 16);
    EXPECT_LE(room, needed + 16 + needed / 50);  // a small margin
}

TEST(FileSystemRoom, FollowsTheIdentifierSizes) {
    // 37 names of 9 bytes (identifier 48 bytes each) and one of 14 bytes (56):
    // L = 40 + 1776 + 56 = 1872, and 1872 + 176 = 2048 still fits the entry.
    const auto directory = [](std::size_t lastName) {
        Layout layout("/src");
        const unsigned long d = layout.AddChild(1, ElementKind::Directory, "D");
        for (int i = 0; i < 37; ++i)
            layout.AddChild(d, ElementKind::File, "name" + std::to_string(10000 + i));
        layout.AddChild(d, ElementKind::File, std::string(lastName, 'x'));
        return layout;
    };
    // root: entry (embedded); D: entry + children's entries.
    EXPECT_EQ(FileSystemRoomNeeded(directory(14)), 1u + 1u + 38u);
    // 18 bytes: identifier 60, L = 1876: a data run of floor(1876 / 2048) + 1 = 1 block.
    EXPECT_EQ(FileSystemRoomNeeded(directory(18)), 1u + 1u + 1u + 38u);

    struct Case {
        const char* what;
        std::vector<std::string> names;
        uint64_t room;
    };
    const std::string cjk3 = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";  // 3 characters, 6 bytes encoded
    const Case cases[] = {
        {"empty root", {}, 1},
        {"two files", {"a", "b"}, 3},
        // L = 40 + 48 * 85 = 4120: floor(4120 / 2048) + 1 = 3 blocks.
        {"long root", std::vector<std::string>(85, "123456789"), 1 + 3 + 85},
        // 2 * 48 + 40 = 136 < 1872: embedded. CJK: L_FI 7, 45 -> 48 bytes.
        {"cjk", {cjk3, cjk3}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Layout layout("/src");
        for (const std::string& name : c.names)
            layout.AddChild(1, ElementKind::File, name);
        EXPECT_EQ(FileSystemRoomNeeded(layout), c.room);
    }
    // Identifiers of exactly 4096 bytes: 40 + 79 * 48 + 6 * 44. A length on a
    // block boundary takes one block more than it fills: floor(4096 / 2048) + 1 = 3.
    Layout exact("/src");
    for (int i = 0; i < 79; ++i)
        exact.AddChild(1, ElementKind::File, "name" + std::to_string(10000 + i));
    for (int i = 0; i < 6; ++i)
        exact.AddChild(1, ElementKind::File, "f" + std::to_string(1000 + i));
    EXPECT_EQ(FileSystemRoomNeeded(exact), 1u + 3u + 85u);
}

TEST(FileSystemRoom, DvdVideoDirectoriesAreNeverEmbedded) {
    const auto make = [](const char* videoName) {
        Layout layout("/src");
        const unsigned long video = layout.AddChild(1, ElementKind::Directory, videoName);
        layout.AddChild(video, ElementKind::File, "VIDEO_TS.IFO");
        layout.AddChild(1, ElementKind::Directory, "AUDIO_TS");
        layout.AddChild(1, ElementKind::Directory, "OTHER");
        return layout;
    };
    // root, VIDEO_TS and AUDIO_TS each with a data block; OTHER embedded.
    EXPECT_EQ(FileSystemRoomNeeded(make("VIDEO_TS")), 2u + 2u + 1u + 2u + 1u);
    // Without a VIDEO_TS folder every directory here is embedded.
    EXPECT_EQ(FileSystemRoomNeeded(make("VIDEO_TX")), 1u + 1u + 1u + 1u + 1u);
}

TEST(FileSystemRoom, ElementSizeGivesTheRoomBackAfterTheBuildersRule) {
    for (uint64_t needed : {0u, 1u, 40u, 1000u, 250000u}) {
        const uint64_t size = FileSystemElementSize(needed);
        EXPECT_EQ(size % kBlock, 0u);
        EXPECT_GE(size / kBlock - 1, needed + 16);
    }
}

// A layout of data runs in order: the file-system element (fsBytes), then
// files of the given block counts, all in the root.
Layout Runs(uint64_t fsBytes, const std::vector<uint64_t>& blocks,
            const std::vector<std::string>& names = {}) {
    Layout layout("/src");
    layout.AddDataBlock(layout.AddElement(ElementKind::FileSystem, "(file system)", fsBytes));
    for (std::size_t i = 0; i < blocks.size(); ++i)
        layout.AddDataBlock(layout.AddChild(
            1, ElementKind::File, i < names.size() ? names[i] : "f" + std::to_string(i), blocks[i] * kBlock));
    return layout;
}

std::vector<unsigned> Layers(const Layout& layout) {
    std::vector<unsigned> layers;
    for (std::size_t i = 1; i < layout.DataBlocks().size(); ++i)
        layers.push_back(layout.Layer(layout.DataBlocks()[i]));
    return layers;
}

TEST(LayerPlan, SingleLayerFillsTheFirstHalfThenTheSecond) {
    // N = 1000, half = 500: layer 0 holds 243 blocks with the reserved block,
    // layer 1 holds 499. The file-system element of 4096 bytes takes 3.
    struct Case {
        std::vector<uint64_t> files;
        std::vector<unsigned> layers;  // file-system element first
        uint64_t layer0, layer1;
    };
    const Case cases[] = {
        {{200, 39}, {0, 0, 0}, 243, 0},        // 1 + 3 + 239 = 243: exactly full
        {{200, 40}, {0, 0, 1}, 204, 40},       // one block more: the last file moves
        {{200, 40, 1}, {0, 0, 1, 1}, 204, 41}, // and everything after it
        {{239, 499}, {0, 0, 1}, 243, 499},     // both halves full
        {{0}, {0, 0}, 5, 0},                   // a 0-byte file still takes a block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.files));
        Layout layout = Runs(4096, c.files);
        const LayerPlan plan = AssignLayers(layout, 999, 0);  // rounded up to 1000
        ASSERT_TRUE(plan.fits);
        EXPECT_EQ(plan.totalSectors, 1000u);
        EXPECT_EQ(Layers(layout), c.layers);
        EXPECT_EQ(plan.layer0Blocks, c.layer0);
        EXPECT_EQ(plan.layer1Blocks, c.layer1);
        EXPECT_THAT(plan.warnings, IsEmpty());
        EXPECT_TRUE(CheckLayers(layout, 999, 0).fits);
    }
}

// N = 1000 on one layer: the partition holds 742 blocks of contents. A
// split both halves hold keeps the builder's layout about the middle; other
// contents that fit go on layer 0, since the builder then lays them out one
// after the other.
TEST(LayerPlan, SingleLayerTakesAnyContentsUpToItsCapacity) {
    struct Case {
        const char* what;
        std::vector<uint64_t> files;
        bool fits;
        std::vector<unsigned> layers;  // file-system element first
        uint64_t layer0, layer1;
    };
    const Case cases[] = {
        {"both halves exactly full", {239, 499}, true, {0, 0, 1}, 243, 499},
        {"a block over the halves, the partition exactly full", {238, 500}, true, {0, 0, 0}, 742, 0},
        {"one file larger than half the disc", {600}, true, {0, 0}, 604, 0},
        {"a block over the partition", {239, 500}, false, {0, 0, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Layout layout = Runs(4096, c.files);
        const LayerPlan plan = AssignLayers(layout, 1000, 0);
        EXPECT_EQ(plan.fits, c.fits);
        EXPECT_EQ(Layers(layout), c.layers);
        EXPECT_EQ(plan.contentsCapacity, 742u);
        EXPECT_EQ(plan.contentsNeeded, 4 + c.files[0] + (c.files.size() > 1 ? c.files[1] : 0));
        EXPECT_EQ(plan.sectorsNeeded, (plan.contentsNeeded + 258 + 1) / 2 * 2) << "the smallest even N";
        EXPECT_EQ(plan.crossing, 0u);
        if (c.fits) {
            EXPECT_EQ(plan.layer0Blocks, c.layer0);
            EXPECT_EQ(plan.layer1Blocks, c.layer1);
            EXPECT_TRUE(CheckLayers(layout, 1000, 0).fits);
        } else {
            EXPECT_EQ(DescribeMisfit(layout, plan),
                      "its contents need 743 sectors, 1 sector more than the 742 sectors the medium holds for "
                      "contents");
        }
    }
}

TEST(LayerPlan, DualLayerCountsTheReservedBlockInLayerOne) {
    // N = 1000: layer 0 holds 243 blocks of data; layer 1 holds 499 with the
    // reserved block, so 498 of data.
    Layout full = Runs(4096, {240, 498});
    LayerPlan plan = AssignLayers(full, 500, 500);
    ASSERT_TRUE(plan.fits);
    EXPECT_EQ(Layers(full), (std::vector<unsigned>{0, 0, 1}));
    EXPECT_EQ(plan.layer0Blocks, 243u);
    EXPECT_EQ(plan.layer1Blocks, 499u);

    Layout over = Runs(4096, {240, 499});
    plan = AssignLayers(over, 500, 500);
    EXPECT_FALSE(plan.fits);
    EXPECT_EQ(plan.sectorsNeeded, 1002u);  // N must stay even
    EXPECT_EQ(Layers(over), (std::vector<unsigned>{0, 0, 0}));  // untouched
    // The reserved block counts on a single layer too.
    EXPECT_FALSE(AssignLayers(over, 1000, 0).fits);
    EXPECT_TRUE(AssignLayers(over, 1002, 0).fits);
}

// 100 + 400 + 100 blocks fit the 742 blocks of N = 1000 in all, but no split
// between the files fits layer 0 (243) and layer 1 (499): the 400-block file
// would have to cross the layer change.
TEST(LayerPlan, OnTwoLayersNoFileCrossesTheLayerChange) {
    Layout layout = Runs(4096, {100, 400, 100}, {"a", "middle", "c"});
    const LayerPlan plan = AssignLayers(layout, 500, 500);
    EXPECT_FALSE(plan.fits);
    EXPECT_EQ(plan.contentsNeeded, 604u);
    EXPECT_EQ(layout.Name(plan.crossing), "middle");
    EXPECT_EQ(DescribeMisfit(layout, plan),
              "its contents need 604 sectors of the 742 sectors the medium holds for contents, but no file may "
              "cross the layer change and its layers hold at most 243 sectors (layer 0) and 499 sectors (layer 1): "
              "\"middle\" (400 sectors) would have to cross it");
    EXPECT_TRUE(AssignLayers(layout, 1000, 0).fits) << "one layer has no layer change";
}

TEST(LayerPlan, SectorsNeededIsTheSmallestMediumThatFits) {
    const std::vector<std::vector<uint64_t>> layouts = {
        {10}, {200, 40}, {239, 499}, {600}, {100, 100, 100, 100}};
    for (const auto& files : layouts) {
        SCOPED_TRACE(::testing::PrintToString(files));
        for (bool dual : {false, true}) {
            Layout layout = Runs(4096, files);
            const uint64_t needed = SectorsNeeded(layout, dual);
            ASSERT_EQ(needed % 2, 0u);
            const auto fits = [&](uint64_t total) {
                Layout copy = layout;
                return dual ? AssignLayers(copy, static_cast<uint32_t>(total / 2),
                                           static_cast<uint32_t>(total / 2))
                                  .fits
                            : AssignLayers(copy, static_cast<uint32_t>(total), 0).fits;
            };
            EXPECT_TRUE(fits(needed));
            EXPECT_FALSE(fits(needed - 2));
        }
    }
}

std::vector<std::string> TitleSetNames() {
    return {"VIDEO_TS.IFO", "VTS_01_0.IFO", "VTS_01_1.VOB", "VTS_01_2.VOB", "VTS_01_3.VOB", "VTS_01_0.BUP"};
}

// The DVD-Video tree: VIDEO_TS holding the files of TitleSetNames() with the
// given block counts, listed after the file-system element (4096 bytes).
Layout TitleSet(const std::vector<uint64_t>& blocks) {
    Layout layout("/src");
    layout.AddDataBlock(layout.AddElement(ElementKind::FileSystem, "(file system)", 4096));
    const unsigned long video = layout.AddChild(1, ElementKind::Directory, "VIDEO_TS");
    const std::vector<std::string> names = TitleSetNames();
    for (std::size_t i = 0; i < blocks.size(); ++i)
        layout.AddDataBlock(layout.AddChild(video, ElementKind::File, names[i], blocks[i] * kBlock));
    return layout;
}

TEST(LayerPlan, TitleSetPartsStayTogetherOnOneLayer) {
    // Layer 0: 243 blocks (single-layer, N = 1000). 1 + 3 + 10 + 10 + 100 + 100 = 224
    // would leave room to split before VTS_01_3.VOB; the whole set moves instead.
    Layout layout = TitleSet({10, 10, 100, 100, 100, 1});
    const LayerPlan plan = AssignLayers(layout, 1000, 0);
    ASSERT_TRUE(plan.fits);
    EXPECT_EQ(Layers(layout), (std::vector<unsigned>{0, 0, 0, 1, 1, 1, 1}));
    EXPECT_THAT(plan.warnings, IsEmpty());
}

TEST(LayerPlan, TitleSetThatFitsNeitherLayerCrossesTheMiddle) {
    // The VOB parts take 600 blocks: more than either layer holds (243, 499).
    // The VIDEO_TS files run on across the middle without a gap, on one layer
    // as on two, where the reserved block stays on layer 0.
    for (bool dual : {false, true}) {
        SCOPED_TRACE(dual ? "dual layer" : "single layer");
        Layout layout = TitleSet({1, 1, 200, 200, 200, 1});
        const LayerPlan plan = dual ? AssignLayers(layout, 500, 500) : AssignLayers(layout, 1000, 0);
        ASSERT_TRUE(plan.fits);
        // Layer 0 is filled as far as it goes: 1 reserved + 3 + 1 + 1 + 200.
        EXPECT_EQ(Layers(layout), (std::vector<unsigned>{0, 0, 0, 0, 1, 1, 1}));
        EXPECT_EQ(plan.layer0Blocks, 206u);
        EXPECT_EQ(plan.layer1Blocks, 401u);
        EXPECT_THAT(plan.warnings, IsEmpty());
        EXPECT_THAT(CheckLayers(layout, dual ? 500 : 1000, dual ? 500 : 0).warnings, IsEmpty());
    }
}

// On two layers a DVD-Video disc's files may cross the layer change between
// any two of them, as on pressed discs; on one layer a title set still keeps
// to one half where it can (see TitleSetPartsStayTogetherOnOneLayer).
TEST(LayerPlan, OnTwoLayersADvdVideoDiscFillsLayer0AsFarAsItGoes) {
    Layout layout = TitleSet({10, 10, 100, 100, 100, 1});
    const LayerPlan plan = AssignLayers(layout, 500, 500);
    ASSERT_TRUE(plan.fits);
    // 1 reserved + 3 + 10 + 10 + 100 + 100 = 224 of 243: the change falls
    // before VTS_01_3.VOB.
    EXPECT_EQ(Layers(layout), (std::vector<unsigned>{0, 0, 0, 0, 0, 1, 1}));
    EXPECT_EQ(plan.layer0Blocks, 224u);
    EXPECT_EQ(plan.layer1Blocks, 101u) << "no reserved block on layer 1";
    EXPECT_THAT(plan.warnings, IsEmpty());

    // Exactly full: 1 + 3 + 10 + 10 + 119 + 100 = 243, the reserved block counted on layer 0.
    Layout full = TitleSet({10, 10, 119, 100, 499 - 1});
    EXPECT_TRUE(AssignLayers(full, 500, 500).fits);
    EXPECT_EQ(Layers(full), (std::vector<unsigned>{0, 0, 0, 0, 0, 1}));
    Layout over = TitleSet({10, 10, 119, 100, 499});
    EXPECT_TRUE(AssignLayers(over, 500, 500).fits) << "the last part fits layer 1, 499 blocks, alone";
    Layout tooMuch = TitleSet({10, 10, 120, 100, 499});
    EXPECT_FALSE(AssignLayers(tooMuch, 500, 500).fits);
}

TEST(LayerPlan, CheckLayersMeasuresTheLayersAsGiven) {
    Layout layout = Runs(4096, {100, 300});
    layout.SetLayer(layout.DataBlocks()[2], 1);
    layout.SetLayer(layout.DataBlocks()[3], 1);
    LayerPlan plan = CheckLayers(layout, 1000, 0);
    EXPECT_TRUE(plan.fits);
    EXPECT_EQ(plan.layer0Blocks, 4u);
    EXPECT_EQ(plan.layer1Blocks, 400u);
    layout.SetLayer(layout.DataBlocks()[3], 0);  // 304 on layer 0: over 243
    EXPECT_TRUE(CheckLayers(layout, 1000, 0).fits) << "one layer holds any split";
    plan = CheckLayers(layout, 500, 500);
    EXPECT_FALSE(plan.fits);
    EXPECT_EQ(plan.layer0Blocks, 303u);
    EXPECT_EQ(plan.layer1Blocks, 101u);
    EXPECT_EQ(plan.sectorsNeeded, 2 * (257 + 303u));
}

// A layout file's layers may put another file between the VIDEO_TS files on
// the disc (layer 0's contents come first, in data-block order): that is
// said, since players would not find the video.
TEST(LayerPlan, CheckLayersWarnsWhenTheVideoTsFilesAreNotOneRun) {
    Layout layout = TitleSet({10, 10, 100, 100, 100, 1});
    const unsigned long extra = layout.AddChild(1, ElementKind::File, "extra.txt", kBlock);
    layout.AddDataBlock(extra);
    ASSERT_TRUE(AssignLayers(layout, 500, 500).fits);
    EXPECT_THAT(CheckLayers(layout, 500, 500).warnings, IsEmpty());
    layout.SetLayer(extra, 0);  // after VTS_01_2.VOB on layer 0, before VTS_01_3.VOB on layer 1
    for (uint32_t layer1 : {500u, 0u}) {
        const LayerPlan plan = CheckLayers(layout, layer1 == 0 ? 1000 : 500, layer1);
        EXPECT_TRUE(plan.fits);
        EXPECT_THAT(plan.warnings, ElementsAre(HasSubstr("puts \"extra.txt\" between the VIDEO_TS files")));
    }
}

TEST_F(FolderTest, RefusesATreeThatFitsNoArrangement) {
    // The file-system element takes 19 blocks + 1 and the reserved block 1:
    // on N = 1000 the file may take 742 - 21 = 721 blocks.
    File("big", 722 * kBlock);
    FolderLayoutOptions options;
    options.layer0Sectors = 1000;
    try {
        Make(options);
        FAIL() << "no error";
    } catch (const LayoutError& e) {
        EXPECT_THAT(e.what(), HasSubstr("does not fit the medium: its contents need 743 sectors, 1 sector more "
                                        "than the 742 sectors the medium holds for contents"));
    }
    std::filesystem::resize_file(root_ / "big", 721 * kBlock);
    FolderLayout made = Make(options);
    EXPECT_TRUE(made.plan.fits);
    EXPECT_EQ(made.layout.Layer(Find(made.layout, "big")), 0u) << "more than half the disc, on layer 0";

    std::filesystem::resize_file(root_ / "big", 600 * kBlock);
    options.layer0Sectors = 1300;  // half 650: the file goes to the second half
    made = Make(options);
    EXPECT_TRUE(made.plan.fits);
    EXPECT_EQ(made.layout.Layer(Find(made.layout, "big")), 1u);
}

TEST_F(FolderTest, RefusesNamesTheDiscCannotHoldAllInOneMessage) {
    File(std::string(254, 'n'));
    File("Folder/smile\xF0\x9F\x98\x80.txt");
    File(std::string(253, 'k'));  // fits
    File(std::string(200, 'a') + "\xC3\xA9");  // 202 bytes of UTF-8, 201 encoded: fits
    try {
        Make();
        FAIL() << "no error";
    } catch (const LayoutError& e) {
        EXPECT_THAT(e.Message(), HasSubstr("names the disc cannot hold"));
        ASSERT_EQ(e.Problems().size(), 2u);
        EXPECT_THAT(Joined(e.Problems()),
                    HasSubstr("\"" + std::string(254, 'n') + "\": 254 bytes once encoded"));
        EXPECT_THAT(Joined(e.Problems()),
                    HasSubstr("\"Folder/smile\xF0\x9F\x98\x80.txt\": holds a character above"));
    }
}

TEST_F(FolderTest, SkipsTheOutputFolderAndTheFilesTheBuildWrites) {
    File("_vek/udfs.bin", 100);  // the default output folder
    File("keep.txt", 1);
    File("trace.txt", 1);
    File("sub/_vek/kept", 1);  // a "_vek" elsewhere is an ordinary folder
    FolderLayoutOptions options;
    options.skipFiles = {root_ / "trace.txt", base_ / "listing-not-in-tree.txt"};
    FolderLayout made = Make(options);
    EXPECT_THAT(Names(made.layout, made.layout.Children(1)), ElementsAre("keep.txt", "sub"));
    EXPECT_THAT(made.warnings, IsEmpty());

    // Another output folder: the top-level "_vek" is data, the named folder is not.
    File("out/udfs.bin", 1);
    options.outputFolder = root_ / "out";
    made = Make(options);
    EXPECT_THAT(Names(made.layout, made.layout.Children(1)), ElementsAre("_vek", "keep.txt", "sub"));
    // Spelled another way, the output folder is still recognised.
    options.outputFolder = root_ / "sub" / ".." / "out";
    made = Make(options);
    EXPECT_EQ(Find(made.layout, "out"), 0u);
}

TEST_F(FolderTest, SkipsLinksAndSpecialFilesWithAWarning) {
    File("target.txt", 7);
    File("dir/in.txt", 3);
    fs::create_symlink(root_ / "target.txt", root_ / "link.txt");
    fs::create_directory_symlink(root_ / "dir", root_ / "dirlink");
    ASSERT_EQ(mkfifo((root_ / "pipe").c_str(), 0644), 0);
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (root_ / "sock").string();
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(s);
    const bool device = mknod((root_ / "null").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;

    const FolderLayout made = Make();
    EXPECT_THAT(Names(made.layout, made.layout.Children(1)), ElementsAre("dir", "target.txt"));
    const std::string warnings = Joined(made.warnings);
    EXPECT_THAT(warnings, HasSubstr("skipped symbolic link \"" + (root_ / "link.txt").string() + "\""));
    EXPECT_THAT(warnings, HasSubstr("skipped symbolic link \"" + (root_ / "dirlink").string() + "\""));
    EXPECT_THAT(warnings, HasSubstr("skipped pipe \"" + (root_ / "pipe").string() + "\""));
    EXPECT_THAT(warnings, HasSubstr("skipped socket \"" + socketPath + "\""));
    if (device) {
        EXPECT_THAT(warnings, HasSubstr("skipped device \"" + (root_ / "null").string() + "\""));
    }
    EXPECT_EQ(made.warnings.size(), device ? 5u : 4u);
}

TEST_F(FolderTest, FollowsLinksWithoutLooping) {
    File("target.txt", 7);
    File("dir/in.txt", 3);
    fs::create_symlink(root_ / "target.txt", root_ / "link.txt");
    fs::create_directory_symlink(root_ / "dir", root_ / "dirlink");
    fs::create_directory_symlink(root_, root_ / "dir" / "up");  // back to the root: a loop
    fs::create_symlink(root_ / "missing", root_ / "broken");
    FolderLayoutOptions options;
    options.followSymlinks = true;
    const FolderLayout made = Make(options);
    const Layout& layout = made.layout;
    EXPECT_THAT(Names(layout, layout.Children(1)), ElementsAre("dir", "dirlink", "link.txt", "target.txt"));
    EXPECT_EQ(layout.Size(Find(layout, "link.txt")), 7u);
    EXPECT_EQ(layout.Size(Find(layout, "dirlink/in.txt")), 3u);
    EXPECT_EQ(Find(layout, "dir/up"), 0u);
    EXPECT_EQ(Find(layout, "dirlink/up"), 0u);
    const std::string warnings = Joined(made.warnings);
    EXPECT_THAT(warnings,
                HasSubstr("skipped symbolic link \"" + (root_ / "dir/up").string() +
                          "\": it leads back to \"" + root_.string() + "\", which holds it (a loop)"));
    EXPECT_THAT(warnings, HasSubstr("skipped symbolic link \"" + (root_ / "broken").string() +
                                    "\": its target cannot be reached"));
    EXPECT_EQ(made.warnings.size(), 3u);  // dir/up, dirlink/up, broken
}

// Links that share their targets: a folder reached by kMostVisitsOfAFolder
// paths is walked that often, one more and the walk is refused, naming the
// path that went too far. A chain of folders that each link twice to the next
// is refused as soon as a folder's visits run over, long before its
// 2^depth paths are walked.
TEST_F(FolderTest, RefusesAFolderReachedThroughLinksTooOften) {
    File("shared/f.txt", 1);
    FolderLayoutOptions options;
    options.followSymlinks = true;
    Folder("links");
    for (unsigned n = 1; n < kMostVisitsOfAFolder; ++n)
        fs::create_directory_symlink(root_ / "shared", root_ / "links" / ("l" + std::to_string(100 + n)));
    EXPECT_EQ(Make(options).layout.ElementCount(), 2 + 2 + 1 + 2 * (kMostVisitsOfAFolder - 1));
    fs::create_directory_symlink(root_ / "shared", root_ / "links" / "l999");
    try {
        Make(options);
        FAIL() << "no error";
    } catch (const LayoutError& e) {
        EXPECT_THAT(e.what(), HasSubstr("the folder \"" + (root_ / "shared").string() +
                                        "\" is reached through symbolic links more than 16 times"));
        EXPECT_THAT(e.what(), HasSubstr("without --follow-symlinks"));
    }
    // Without following, the links are skipped and nothing is refused.
    EXPECT_EQ(Make().layout.ElementCount(), 2 + 1 + 2);

    fs::remove_all(root_);
    fs::create_directory(root_);
    constexpr int kDepth = 30;
    for (int i = 0; i <= kDepth; ++i)
        File("chain/d" + std::to_string(i) + "/f.txt", 1);
    for (int i = 0; i < kDepth; ++i)
        for (const char* link : {"a", "b"})
            fs::create_directory_symlink(root_ / "chain" / ("d" + std::to_string(i + 1)),
                                         root_ / "chain" / ("d" + std::to_string(i)) / link);
    EXPECT_THROW(Make(options), LayoutError);
}

// The walk stops as soon as the tree's file entries would need more sectors
// than a disc may have: one block each (the file-system element has none)
// besides the 261 sectors every disc takes, before it walks on.
TEST_F(FolderTest, StopsATreeWhoseEntriesWouldOutgrowTheLargestDisc) {
    for (int i = 0; i < 30; ++i)
        File("many/f" + std::to_string(i), 1);
    File("later/x", 1);
    FolderLayoutOptions options;
    options.mostSectors = 261 + 34;  // 35 elements: the root, the file-system element, 2 folders, 31 files
    EXPECT_NO_THROW(Make(options));
    options.mostSectors -= 1;
    try {
        Make(options);
        FAIL() << "no error";
    } catch (const LayoutError& e) {
        EXPECT_THAT(e.what(), HasSubstr("the tree is too large for a disc"));
        EXPECT_THAT(e.what(), HasSubstr("the walk stopped at \"" + (root_ / "many").string() + "\" after 3 entries"));
    }
}

// The walk hands over each file's modification time, that of a followed link's
// target, so that a build can tell a file changed since without examining it again.
TEST_F(FolderTest, KeepsEachFilesModificationTimeAsTheWalkSawIt) {
    const auto setTime = [](const fs::path& path, int64_t ns, int flags = 0) {
        const timespec times[2] = {{0, UTIME_OMIT}, {ns / 1000000000, ns % 1000000000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, flags), 0) << path;
    };
    // (the file, its modification time in nanoseconds)
    const std::pair<const char*, int64_t> files[] = {
        {"a.txt", 1'000'000'000'123'456'789}, {"sub/b.bin", 2'000'000'000'000'000'007}, {"empty", 0}};
    for (const auto& [name, ns] : files)
        setTime(File(name, 5), ns);
    fs::create_symlink(root_ / "a.txt", root_ / "link.txt");
    setTime(root_ / "link.txt", 42, AT_SYMLINK_NOFOLLOW);
    FolderLayoutOptions options;
    options.followSymlinks = true;
    const FolderLayout made = Make(options);
    const Layout& layout = made.layout;
    ASSERT_EQ(made.modificationTimes.size(), layout.ElementCount());
    for (const auto& [name, ns] : files)
        EXPECT_EQ(made.modificationTimes[Find(layout, name) - 1], ns) << name;
    EXPECT_EQ(made.modificationTimes[Find(layout, "link.txt") - 1], files[0].second);
    EXPECT_EQ(made.modificationTimes[Find(layout, "sub") - 1], 0);
    EXPECT_EQ(made.modificationTimes[Layout::kRoot - 1], 0);
}

// The walk hands over what the builder records of each file besides its size:
// the times in whole seconds rounded down (before 1970 too) and the
// permission bits, a followed link's those of its target.
TEST_F(FolderTest, KeepsEachFilesTimesAndPermissionsAsTheWalkSawThem) {
    struct Case {
        const char* name;
        timespec access;
        timespec modification;
        mode_t mode;
    };
    const Case cases[] = {
        {"a.txt", {1001505492, 999999999}, {1001505000, 1}, 0640},
        {"sub/old.bin", {-1, 500000000}, {-86401, 0}, 0444},
        {"sub/run.sh", {0, 0}, {4102444800, 0}, 04755},
    };
    for (const Case& c : cases) {
        const fs::path path = File(c.name, 5);
        const timespec times[2] = {c.access, c.modification};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0) << path;
    }
    fs::create_symlink(root_ / "a.txt", root_ / "link.txt");
    FolderLayoutOptions options;
    options.followSymlinks = true;
    const FolderLayout made = Make(options);
    const Layout& layout = made.layout;
    ASSERT_EQ(made.attributes.size(), layout.ElementCount());
    const auto expect = [&](const char* name, const Case& c) {
        SCOPED_TRACE(name);
        const WalkedAttributes& walked = made.attributes[Find(layout, name) - 1];
        EXPECT_TRUE(walked.walked);
        EXPECT_EQ(walked.accessedSeconds, c.access.tv_sec);
        EXPECT_EQ(WholeSeconds(made.modificationTimes[Find(layout, name) - 1]), c.modification.tv_sec);
        EXPECT_EQ(walked.permissions, c.mode);
    };
    for (const Case& c : cases)
        expect(c.name, c);
    expect("link.txt", cases[0]);
    EXPECT_FALSE(made.attributes[Find(layout, "sub") - 1].walked);
    EXPECT_FALSE(made.attributes[Layout::kRoot - 1].walked);
}

TEST_F(FolderTest, AFolderThatCannotBeReadIsAnError) {
    File("open/a.txt", 1);
    const fs::path locked = Folder("open/locked");
    File("open/locked/secret.txt", 1);
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    const auto expectRefused = [&] {
        try {
            MakeFolderLayout(root_, {});
            return std::string("no error");
        } catch (const LayoutError& e) {
            const std::string what = e.what();
            const std::string expected = "cannot read folder \"" + locked.string() + "\": Permission denied";
            return what.find(expected) != std::string::npos ? std::string() : "wrong message: " + what;
        }
    };
    if (geteuid() != 0) {
        EXPECT_EQ(expectRefused(), "");
        return;
    }
    // Root reads any folder: scan as an ordinary user in a child process.
    ASSERT_EQ(chmod(base_.c_str(), 0755), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        _exit(expectRefused().empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "running as root and cannot switch to an ordinary user to make a folder unreadable";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the scan as user 65534 did not refuse the unreadable folder";
}

TEST_F(FolderTest, TheFirstEntryInWalkOrderThatCannotBeExaminedIsTheError) {
    // Folders are read ahead on several threads; the error must still be the
    // one the walk meets first. A path longer than the host takes whole
    // cannot be examined (the folders are made step by step below it).
    const auto deepChain = [&](const std::string& top) {
        int fd = open(Folder(top).c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        const std::string name(200, 'd');
        for (int depth = 0; depth < 24; ++depth) {
            ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
            const int below = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
            close(fd);
            ASSERT_GE(below, 0);
            fd = below;
        }
        close(fd);
    };
    for (int i = 0; i < 40; ++i)
        File("m" + std::to_string(i) + "/f.txt", 1);
    deepChain("y");
    deepChain("b/c");
    try {
        Make();
        FAIL() << "no error";
    } catch (const LayoutError& e) {
        const std::string what = e.what();
        EXPECT_THAT(what, HasSubstr("cannot examine \"" + (root_ / "b/c").string() + "/dd"));
        EXPECT_THAT(what, HasSubstr(std::strerror(ENAMETOOLONG)));
    }
}

TEST_F(FolderTest, RefusesASourceThatIsNotAFolder) {
    const fs::path file = File("plain.txt", 1);
    EXPECT_THROW(
        {
            try {
                MakeFolderLayout(file, {});
            } catch (const LayoutError& e) {
                EXPECT_THAT(e.what(), HasSubstr("is not a folder"));
                throw;
            }
        },
        LayoutError);
    try {
        MakeFolderLayout(base_ / "missing", {});
        FAIL() << "no error";
    } catch (const LayoutError& e) {
        EXPECT_THAT(e.what(), HasSubstr("cannot use source folder \"" + (base_ / "missing").string() +
                                        "\": No such file or directory"));
    }
}

TEST_F(FolderTest, NamesTheVolumeAfterTheFolderAndWarnsWhenItIsTooLong) {
    File("a", 1);
    FolderLayout made = Make();
    EXPECT_EQ(made.layout.VolumeName(), "disc");
    EXPECT_EQ(made.layout.VolumeSetName(), "disc");
    EXPECT_THAT(made.warnings, IsEmpty());

    FolderLayoutOptions options;
    options.volumeName = "SET_BY_USER";
    made = Make(options);
    EXPECT_EQ(made.layout.VolumeName(), "SET_BY_USER");
    EXPECT_EQ(made.layout.VolumeSetName(), "SET_BY_USER");
    options.volumeSetName = "COLLECTION";
    EXPECT_EQ(Make(options).layout.VolumeSetName(), "COLLECTION");

    struct Case {
        std::string name;
        bool warned;
    };
    const Case cases[] = {
        {std::string(30, 'v'), false},
        {std::string(31, 'v'), true},
        {[] {
             std::string name;
             for (int i = 0; i < 30; ++i)
                 name += "\xC3\xA9";  // 60 bytes of UTF-8, 30 once encoded
             return name;
         }(),
         false},
        {"\xE6\x97\xA5" + std::string(15, 'x'), true},  // 16 characters in the 2-byte form: 32 bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        options.volumeName = c.name;
        made = Make(options);
        if (c.warned) {
            ASSERT_EQ(made.warnings.size(), 1u);
            EXPECT_THAT(made.warnings[0],
                        HasSubstr("the primary volume descriptor's volume identifier stays empty"));
        } else {
            EXPECT_THAT(made.warnings, IsEmpty());
        }
    }
}

}  // namespace

}  // namespace veklayout
