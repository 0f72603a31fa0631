#include "maker/udf_image_maker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "entry/build_settings.h"
#include "entry/disk_image_exception.h"
#include "layout/layout.h"
#include "maker/directory_node.h"
#include "maker/entry_node.h"
#include "maker/identifier_node.h"
#include "maker/tree_layout.h"
#include "support/temp_tree.h"
#include "udf/file_entry.h"
#include "udf/file_identifier.h"

using veklayout::ElementKind;
using veklayout::Layout;

namespace {

using Runs = std::vector<std::pair<uint32_t, uint32_t>>;

// The maker with its planning stages opened up: the output is prepared and
// the layout planned as WriteImage does it, without writing the structures.
class PlanningMaker : public CUDFImageMaker {
public:
    using CUDFImageMaker::ConsumeBlocks;

    void Plan(Layout& layout, uint32_t layer0, uint32_t layer1) {
        layer0Sectors = layer0;
        layer1Sectors = layer1;
        PrepareOutput(layer0 + layer1, String("SET"), String("VOLUME"));
        PlanImage(&layout);
    }
    // PrepareOutput and the data-block pass only.
    void Reserve(Layout& layout, uint32_t layer0, uint32_t layer1) {
        layer0Sectors = layer0;
        layer1Sectors = layer1;
        PrepareOutput(layer0 + layer1, String("SET"), String("VOLUME"));
        allocations.Insert(layer1 != 0 ? layer1Area.EndMark : layer0Area.EndMark, new AllocationRecord(1), true);
        elementCount = static_cast<uint32_t>(layout.GetNumElem() + 1);
        dataBlockCount = static_cast<uint32_t>(layout.GetNumDataBlock());
        elementNodes = new FileNode*[elementCount]();
        ReadDataBlocks(&layout);
    }

    // (Start, Count) of every allocation record, in image order.
    Runs AllRuns() const {
        Runs runs;
        for (ListPosition at = allocations.First(); at.IsValid(); at.Next())
            runs.emplace_back(allocations.ElementAt(at)->Start(), allocations.ElementAt(at)->Count());
        return runs;
    }
    uint32_t FreeBlocks() const { return freeBlocks; }
    uint32_t FileSystemRoom() const { return fileSystemRoom; }
    uint32_t TotalSectors() const { return totalSectors; }
    uint32_t FileSetBlock() const { return allocations.ElementAt(fileSystemArea.StartMark)->Start(); }
    const FileNode* Node(unsigned long element) const { return elementNodes[element]; }
    void SetFreeBlocks(uint32_t blocks) { freeBlocks = blocks; }
    // The directory nodes in walk order.
    std::vector<DirectoryNode*> Directories() {
        std::vector<DirectoryNode*> nodes;
        for (ListPosition at = directories.First(); at.IsValid(); at.Next())
            nodes.push_back(directories.ElementAt(at));
        return nodes;
    }
    const DirectoryNode* CurrentDirectory() const { return currentDirectory; }
    bool StackIsEmpty() const { return directoryStack.IsEmpty(); }
};

// The targets of a directory's identifiers, in list order.
std::vector<const FileEntryNode*> Targets(DirectoryNode& directory) {
    std::vector<const FileEntryNode*> targets;
    List<FileIdentifierNode>& identifiers = directory.Identifiers();
    for (ListPosition at = identifiers.First(); at.IsValid(); at.Next())
        targets.push_back(identifiers.ElementAt(at)->Target());
    return targets;
}

class MakerPlanTest : public ::testing::Test {
protected:
    void SetUp() override {
        BuildSettings* settings = BuildSettings::Instance();
        settings->SetSourceRoot(HostPath(StringView(), disc_.SourceRoot().c_str(), StringView(), StringView()));
        settings->SetOutputLocation(HostPath(StringView(), tree_.Folder("out").c_str(), StringView(), StringView()));
        settings->SetTraceFileName(StringView());
    }
    unsigned long AddFile(unsigned long parent, const std::string& name, uint64_t size, unsigned layer = 0) {
        return disc_.AddFile(parent, name, size, layer);
    }
    unsigned long AddFolder(unsigned long parent, const std::string& name) { return disc_.AddFolder(parent, name); }
    unsigned long AddFileSystem(uint64_t size, unsigned layer = 0) { return disc_.AddFileSystem(size, layer); }
    // Starts the layout again: the root alone.
    void Restart() { layout_ = Layout(disc_.SourceRoot()); }
    // Expects Plan to raise code with text.
    void ExpectPlanFails(uint32_t layer0, uint32_t layer1, int code, const std::string& text) {
        PlanningMaker maker;
        try {
            maker.Plan(layout_, layer0, layer1);
            ADD_FAILURE() << "no exception";
        } catch (const CDiskImageException& raised) {
            EXPECT_EQ(raised.Code, code);
            EXPECT_EQ(std::string(raised.Text.CStr()), text);
        }
    }

    TempTree tree_;
    TreeLayout disc_{tree_};
    Layout& layout_ = disc_.layout;
};

TEST(MakerBlockCountTest, ASizeTakesItsBlocksRoundedUpAndNeverNone) {
    const std::pair<uint64_t, uint32_t> cases[] = {
        {0, 1},
        {1, 1},
        {2048, 1},
        {2049, 2},
        {4096, 2},
        // Sizes are 64-bit: 4 GiB and one block is not one block.
        {(uint64_t{4} << 30) + 2048, 2097153},
        {uint64_t{1} << 50, UINT32_MAX},
    };
    for (const auto& [size, blocks] : cases)
        EXPECT_EQ(CUDFImageMaker::BlockCountOf(size), blocks) << size;
}

// N = 1000 on one layer: a 5000-byte file, then a 20480-byte file-system
// element, and the root holding that one file.
TEST_F(MakerPlanTest, TheWorkedExampleLandsEveryRecordOnItsBlock) {
    AddFile(Layout::kRoot, "movie.bin", 5000);
    AddFileSystem(20480);
    PlanningMaker maker;
    maker.Plan(layout_, 999, 0);
    EXPECT_EQ(maker.TotalSectors(), 1000u) << "rounded up to even";
    EXPECT_EQ(maker.FileSystemRoom(), 9u);
    EXPECT_EQ(maker.FreeBlocks(), 730u) << "743 - 3 - 10";
    EXPECT_EQ(maker.FileSetBlock(), 232u);
    const Runs expected = {
        {0, 0},      // layer-0 start
        {0, 228},    // leading pad
        {228, 1},    // reserved block, sector 485
        {229, 3},    // the file's data, sectors 486 to 488
        {232, 2},    // file set descriptor and its terminating descriptor
        {234, 1},    // root entry, sector 491
        {235, 0},    // root data: embedded
        {235, 1},    // the file's entry, sector 492
        {236, 7},    // file-system pad
        {243, 0},    // file-system end
        {243, 0},    // layer boundary, sector 500
        {243, 500},  // trailing pad, sectors 500 to 999
        {743, 0},    // volume end
    };
    EXPECT_EQ(maker.AllRuns(), expected);
}

// The root lists file x, folder D (holding file z and the empty folder E),
// file y. The walk is depth-first in layout order: every directory's entry
// block and data run, then its children's records, in the file-system area.
TEST_F(MakerPlanTest, TheWalkLinksChildrenInLayoutOrderAndLaysTheAreaOutInPreOrder) {
    const unsigned long fileSystem = AddFileSystem(20480);
    const unsigned long x = AddFile(Layout::kRoot, "x", 10);
    const unsigned long d = AddFolder(Layout::kRoot, "D");
    const unsigned long z = AddFile(d, "z", 10);
    const unsigned long e = AddFolder(d, "E");
    const unsigned long y = AddFile(Layout::kRoot, "y", 10);
    PlanningMaker maker;
    maker.Plan(layout_, 1000, 0);

    const std::vector<DirectoryNode*> directories = maker.Directories();
    ASSERT_EQ(directories.size(), 3u);
    DirectoryNode* root = directories[0];
    DirectoryNode* folderD = directories[1];
    DirectoryNode* folderE = directories[2];
    EXPECT_EQ(std::string(folderD->Path().Leaf().CStr()), "D");
    EXPECT_EQ(std::string(folderE->Path().Leaf().CStr()), "E");
    EXPECT_EQ(maker.CurrentDirectory(), root) << "the walk ends where it began";
    EXPECT_TRUE(maker.StackIsEmpty());

    using Nodes = std::vector<const FileEntryNode*>;
    EXPECT_EQ(Targets(*root), (Nodes{root, maker.Node(x), folderD, maker.Node(y)}));
    EXPECT_EQ(Targets(*folderD), (Nodes{root, maker.Node(z), folderE}));
    EXPECT_EQ(Targets(*folderE), (Nodes{folderD}));
    EXPECT_EQ(root->Record().Fields().fileLinkCount, 2);
    EXPECT_EQ(folderD->Record().Fields().fileLinkCount, 2);
    EXPECT_EQ(folderE->Record().Fields().fileLinkCount, 1);

    const uint32_t f = maker.FileSetBlock();
    const std::vector<uint32_t> entries = {root->EntryBlock(),    maker.Node(x)->EntryBlock(),
                                           folderD->EntryBlock(), maker.Node(z)->EntryBlock(),
                                           folderE->EntryBlock(), maker.Node(y)->EntryBlock()};
    EXPECT_EQ(entries, (std::vector<uint32_t>{f + 2, f + 3, f + 4, f + 5, f + 6, f + 7}));
    EXPECT_EQ(root->DataStartBlock(), f + 3) << "the root's (empty) data run right after its entry";
    EXPECT_EQ(folderD->DataStartBlock(), f + 5);
    EXPECT_EQ(folderE->DataStartBlock(), f + 7);

    for (unsigned long element : {Layout::kRoot, d, e, fileSystem})
        EXPECT_EQ(maker.Node(element), nullptr) << element;
}

TEST_F(MakerPlanTest, ReservationsTakeTheirBlocksAndFailWhenTheImageIsFull) {
    AddFile(Layout::kRoot, "a", 0);
    AddFile(Layout::kRoot, "b", 2049);
    AddFileSystem(4096);
    PlanningMaker maker;
    maker.Reserve(layout_, 1000, 0);
    EXPECT_EQ(maker.FreeBlocks(), 743u - 1 - 2 - 2) << "the reserved block is not counted";
    EXPECT_EQ(maker.Node(2)->BlockCount(), 1u);
    EXPECT_EQ(maker.Node(3)->BlockCount(), 2u);
    EXPECT_EQ(maker.ConsumeBlocks(738), 0u);
    try {
        maker.ConsumeBlocks(1);
        FAIL() << "no exception";
    } catch (const CDiskImageException& raised) {
        EXPECT_EQ(raised.Code, 3);
        EXPECT_EQ(std::string(raised.Text.CStr()), "");
    }
}

TEST_F(MakerPlanTest, AFileLargerThanTheFreeBlocksEndsTheBuildForRoom) {
    AddFile(Layout::kRoot, "huge", 744 * 2048);
    AddFileSystem(20480);
    ExpectPlanFails(1000, 0, 3, "");
}

// On N = 1000 layer 0 holds 500 - 257 = 243 blocks of contents and layer 1
// 499 (the last sector carries the end anchor); the partition as a whole
// holds 742. The contents besides the place-holders: the reserved block
// (layer 0 on one layer, layer 1 on two), the file set descriptor pair and
// the root's entry.
//
// On two layers the contents of layer 0 end at the layer change, sector 500,
// and those of layer 1 begin there. On one layer that split holds for every
// disc it fits; contents that do not fit it but fit the partition are laid
// out from sector 257 on, layer 0's then layer 1's, and the trailing pad
// takes the rest down to the end anchor.
TEST_F(MakerPlanTest, EachLayerHoldsHalfTheVolumeButOneLayerHoldsThePartition) {
    struct Case {
        const char* what;
        uint32_t layer0Sectors, layer1Sectors;
        uint32_t hold0, hold1;  // blocks of a place-holder on each layer, 0 for none
        const char* failure;
        uint32_t leadingPad, trailingPad;
        uint32_t hold0Start, hold1Start;  // partition blocks
    };
    constexpr const char* kLayer0Full = "CUDFImageMaker::WriteImage -- Out of room on layer 0";
    constexpr const char* kLayer1Full = "CUDFImageMaker::WriteImage -- Out of room on layer 1";
    const Case cases[] = {
        {"one layer: layer 0 fits its half exactly", 1000, 0, 239, 0, nullptr, 0, 500, 1, 0},
        {"one layer: layer 1 fits its half exactly", 1000, 0, 0, 499, nullptr, 239, 1, 0, 243},
        {"one layer: both halves exactly full", 1000, 0, 239, 499, nullptr, 0, 1, 1, 243},
        {"one layer: layer 0 a block over its half", 1000, 0, 240, 0, nullptr, 0, 499, 1, 0},
        {"one layer: layer 1 a block over its half", 1000, 0, 0, 500, nullptr, 0, 239, 0, 4},
        {"one layer: layer 0 fills the partition", 1000, 0, 738, 0, nullptr, 0, 1, 1, 0},
        {"one layer: both fill the partition", 1000, 0, 300, 438, nullptr, 0, 1, 1, 304},
        {"one layer: a block more than the partition, layer 0 over", 1000, 0, 739, 0, kLayer0Full, 0, 0, 0, 0},
        {"one layer: a block more than the partition, both over", 1000, 0, 300, 439, kLayer0Full, 0, 0, 0, 0},
        {"one layer: a block more than the partition, layer 1 over", 1000, 0, 100, 639, kLayer1Full, 0, 0, 0, 0},
        {"two layers: layer 0 fits exactly", 500, 500, 240, 0, nullptr, 0, 499, 0, 0},
        {"two layers: layer 0 a block over", 500, 500, 241, 0, kLayer0Full, 0, 0, 0, 0},
        {"two layers: layer 1 fits exactly", 500, 500, 0, 498, nullptr, 240, 1, 0, 244},
        {"two layers: layer 1 a block over", 500, 500, 0, 499, kLayer1Full, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        const unsigned long hold0 =
            c.hold0 != 0 ? disc_.AddReserved(0, ElementKind::PlaceHolder, "hold0", uint64_t{c.hold0} * 2048, 0) : 0;
        const unsigned long hold1 =
            c.hold1 != 0 ? disc_.AddReserved(0, ElementKind::PlaceHolder, "hold1", uint64_t{c.hold1} * 2048, 1) : 0;
        AddFileSystem(4096);
        if (c.failure != nullptr) {
            ExpectPlanFails(c.layer0Sectors, c.layer1Sectors, 3, c.failure);
            continue;
        }
        PlanningMaker maker;
        maker.Plan(layout_, c.layer0Sectors, c.layer1Sectors);
        const Runs runs = maker.AllRuns();
        EXPECT_EQ(runs[1], std::make_pair(0u, c.leadingPad)) << "the leading pad";
        EXPECT_EQ(runs[runs.size() - 2], std::make_pair(743u - c.trailingPad, c.trailingPad)) << "the trailing pad";
        EXPECT_EQ(runs.back(), std::make_pair(743u, 0u)) << "the volume end: N - 257";
        if (hold0 != 0) {
            EXPECT_EQ(maker.Node(hold0)->DataStartBlock(), c.hold0Start);
        }
        if (hold1 != 0) {
            EXPECT_EQ(maker.Node(hold1)->DataStartBlock(), c.hold1Start);
        }
    }
}

TEST_F(MakerPlanTest, TheSmallestFileSystemAreaHoldsTheRootAlone) {
    AddFileSystem(4096);
    PlanningMaker maker;
    maker.Plan(layout_, 1000, 0);
    EXPECT_EQ(maker.FileSystemRoom(), 1u);
    const uint32_t f = maker.FileSetBlock();
    const Runs expected = {
        {0, 0}, {0, 239}, {239, 1},  // leading pad of 239: contents at sectors 496 to 499
        {f, 2}, {f + 2, 1}, {f + 3, 0},
        {f + 3, 0},                  // file-system pad of 0
        {f + 3, 0}, {243, 0}, {243, 500}, {743, 0},
    };
    EXPECT_EQ(f, 240u);
    EXPECT_EQ(maker.AllRuns(), expected);
}

TEST_F(MakerPlanTest, FileEntriesBeyondTheReservedRoomEndTheBuildWithTheBlocksNeeded) {
    AddFile(Layout::kRoot, "x", 10);
    AddFileSystem(4096);
    ExpectPlanFails(1000, 0, 7, "2");
}

TEST_F(MakerPlanTest, WithoutRoomForTheFileSystemNothingIsWalked) {
    struct Case {
        const char* what;
        int64_t fileSystemSize;  // -1: no file-system element
    };
    for (const Case& c : {Case{"none", -1}, Case{"one block", 2048}}) {
        SCOPED_TRACE(c.what);
        Restart();
        // A missing folder: the walk would raise code 0 if it ran.
        AddFolder(Layout::kRoot, "sub");
        std::filesystem::remove(tree_.Path("disc/sub"));
        if (c.fileSystemSize >= 0)
            AddFileSystem(static_cast<uint64_t>(c.fileSystemSize));
        ExpectPlanFails(1000, 0, 6, "");
    }
}

TEST_F(MakerPlanTest, ALaterFileSystemElementMovesTheArea) {
    AddFileSystem(4096);
    AddFile(Layout::kRoot, "x", 2048);
    AddFileSystem(8192);
    PlanningMaker maker;
    maker.Plan(layout_, 1000, 0);
    EXPECT_EQ(maker.FileSystemRoom(), 3u);
    const Runs runs = maker.AllRuns();
    // reserved, first pair (2) and end (0), x's data, the second pair ...
    EXPECT_EQ(runs[3].second, 2u);
    EXPECT_EQ(runs[4].second, 0u);
    EXPECT_EQ(runs[5].second, 1u);
    EXPECT_EQ(maker.FileSetBlock(), runs[6].first);
    EXPECT_EQ(runs[7], std::make_pair(runs[6].first + 2, 1u)) << "the root's entry follows the second pair";
}

TEST_F(MakerPlanTest, ADualLayerMediumPutsTheReservedBlockFirstOnLayer1) {
    AddFile(Layout::kRoot, "zero", 4096, 0);
    AddFile(Layout::kRoot, "one", 4096, 1);
    AddFileSystem(20480);
    PlanningMaker maker;
    maker.Plan(layout_, 600, 400);
    const uint32_t boundaryBlock = 500 - 257;
    const Runs runs = maker.AllRuns();
    // layer 0: zero's data, the file-system area; layer 1: reserved, one's data.
    EXPECT_EQ(maker.Node(2)->DataStartBlock() + 2, boundaryBlock - maker.FileSystemRoom() - 2) << "zero's data";
    auto reserved = std::find(runs.begin(), runs.end(), std::make_pair(boundaryBlock, 1u));
    ASSERT_NE(reserved, runs.end()) << "the reserved block opens layer 1";
    EXPECT_EQ(*(reserved - 1), std::make_pair(boundaryBlock, 0u)) << "right after the layer boundary";
    EXPECT_EQ(maker.Node(3)->DataStartBlock(), boundaryBlock + 1);
}

// Sizes pass through as 64-bit numbers: a 5 GiB file takes 2621440 blocks.
TEST_F(MakerPlanTest, FilesOfSeveralGibibytesKeepTheirFullSize) {
    const uint64_t size = uint64_t{5} << 30;
    AddFile(Layout::kRoot, "big.vob", size);
    AddFileSystem(20480);
    PlanningMaker maker;
    maker.Plan(layout_, 6000000, 0);
    EXPECT_EQ(maker.Node(2)->BlockCount(), 2621440u);
    EXPECT_EQ(maker.Node(2)->Record().Fields().informationLength, size);
    EXPECT_EQ(maker.Node(2)->Record().AllocationDescriptorCount(), 6u);
}

}  // namespace
