// The layout engine predicts what the library will use before anything is
// built: the file-system room of a tree, the smallest medium, and where each
// layer's contents go. Here each tree of a table is laid out, built through
// libvekudfs.so, and the prediction held against what the build really used.

#include "layout/folder_layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "maker/recording_media.h"
#include "support/captured_output.h"
#include "vekudfs/build_disc_image.h"
#include "vekudfs/disc_rules.h"
#include "vekudfs/error_queue.h"

namespace veklayout {

namespace {

namespace fs = std::filesystem;

// Makes the files and folders of a tree below a root.
class TreeMaker {
public:
    explicit TreeMaker(fs::path root) : root_(std::move(root)) {}

    void File(const std::string& relative, uint64_t size = 1) const {
        const fs::path path = root_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).close();
        fs::resize_file(path, size);
    }
    void Folder(const std::string& relative) const { fs::create_directories(root_ / relative); }

private:
    fs::path root_;
};

struct TreeCase {
    const char* name;
    bool dualLayer;
    std::function<void(const TreeMaker&)> make;
};

void PrintTo(const TreeCase& c, std::ostream* out) {
    *out << c.name;
}

// Names of one byte each: identifiers of 40 bytes.
std::string ShortName(int i) {
    return std::string(1, static_cast<char>(i < 26 ? 'a' + i : 'A' + (i - 26)));
}

// A folder whose identifiers take 40 (parent entry) + 44 x 40 + one of
// 38 + 1 + lastName rounded up to 4: 1872 bytes with a last name of 33 bytes,
// the most an entry's block takes in beside the entry; 1876 with 34.
void FolderAtTheEmbeddingLimit(const TreeMaker& tree, std::size_t lastName) {
    for (int i = 0; i < 44; ++i)
        tree.File("limit/" + ShortName(i));
    tree.File("limit/" + std::string(lastName, 'n'));
}

void DvdVideo(const TreeMaker& tree) {
    tree.File("VIDEO_TS/VIDEO_TS.IFO", 12288);
    tree.File("VIDEO_TS/VIDEO_TS.VOB", 40000);
    tree.File("VIDEO_TS/VIDEO_TS.BUP", 12288);
    tree.File("VIDEO_TS/VTS_01_0.IFO", 20480);
    tree.File("VIDEO_TS/VTS_01_1.VOB", 300000);
    tree.File("VIDEO_TS/VTS_01_2.VOB", 250000);
    tree.File("VIDEO_TS/VTS_01_0.BUP", 20480);
    tree.Folder("AUDIO_TS");
    tree.File("extra/readme.txt", 100);
}

const TreeCase kCases[] = {
    {"Empty", false, [](const TreeMaker&) {}},
    {"OneFile", false, [](const TreeMaker& tree) { tree.File("only.bin", 5000); }},
    {"EmptyFiles", false,
     [](const TreeMaker& tree) {
         tree.File("a", 0);
         tree.File("sub/b", 0);
     }},
    {"WideFolder", false,
     [](const TreeMaker& tree) {
         for (int i = 0; i < 300; ++i)
             tree.File("wide/file" + std::to_string(i), static_cast<uint64_t>(i) * 7);
     }},
    {"DeepChain", false,
     [](const TreeMaker& tree) {
         std::string path;
         for (int i = 0; i < 40; ++i) {
             path += "level" + std::to_string(i) + "/";
             tree.File(path + "f", 2048);
         }
     }},
    {"SixteenBitNames", false,
     [](const TreeMaker& tree) {
         // "日本語", "é" (8-bit) and "Ā" (16-bit), in a folder named "ÜБ".
         tree.File("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", 3000);
         tree.File("caf\xC3\xA9", 10);
         tree.File("\xC3\x9C\xD0\x91/\xC4\x80-\xE6\x97\xA5", 4097);
         for (int i = 0; i < 60; ++i)
             tree.File("\xC3\x9C\xD0\x91/\xE6\x96\x87\xE5\xAD\x97" + std::to_string(i), 1);
     }},
    {"FolderAtTheEmbeddingLimit", false, [](const TreeMaker& tree) { FolderAtTheEmbeddingLimit(tree, 33); }},
    {"FolderOnePastTheEmbeddingLimit", false, [](const TreeMaker& tree) { FolderAtTheEmbeddingLimit(tree, 34); }},
    {"DvdVideo", false, DvdVideo},
    {"DualLayer", true,
     [](const TreeMaker& tree) {
         for (int i = 0; i < 12; ++i)
             tree.File("part" + std::to_string(i) + ".bin", 60000 + static_cast<uint64_t>(i) * 17000);
         tree.File("docs/notes.txt", 1);
     }},
    {"DvdVideoOnTwoLayers", true, DvdVideo},
};

class PredictionTest : public ::testing::TestWithParam<TreeCase> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vekudfs-prediction-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base_ = pattern;
        root_ = base_ / "disc";
        out_ = base_ / "out";
        fs::create_directories(root_);
        fs::create_directories(out_);
        GetParam().make(TreeMaker(root_));
        CErrorQueue::Clear();
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(base_, ignored);
    }

    // A build of the layout on a medium of those layers; the queue's entries
    // when it fails.
    struct Built {
        int result;
        std::vector<ErrorEntry> errors;
    };
    Built Build(Layout& layout, RecordingMedia& media) {
        CapturedOutput listing(STDOUT_FILENO);
        CBuildUdfImage builder;
        const int result = builder.Build(layout, out_.c_str(), &media, nullptr);
        listing.Finish();
        return {result, CErrorQueue::Take()};
    }

    // The medium of a volume of sectors sectors: both layers alike on two.
    RecordingMedia MediumOf(uint64_t sectors) const {
        const auto half = static_cast<uint32_t>(sectors / 2);
        return GetParam().dualLayer ? RecordingMedia(half, half) : RecordingMedia(static_cast<uint32_t>(sectors), 0);
    }

    static unsigned long FileSystemElement(const Layout& layout) {
        for (unsigned long e = 1; e <= layout.ElementCount(); ++e)
            if (layout.Kind(e) == ElementKind::FileSystem)
                return e;
        return 0;
    }

    fs::path base_;
    fs::path root_;
    fs::path out_;
};

// The smallest medium the engine predicts holds the disc, with every piece
// where the plan puts it; two sectors fewer do not.
TEST_P(PredictionTest, SmallestMediumAndPositionsAreTheLibrarys) {
    FolderLayout made = MakeFolderLayout(root_, {});
    Layout& layout = made.layout;
    const uint64_t sectors = SectorsNeeded(layout, GetParam().dualLayer);
    RecordingMedia medium = MediumOf(sectors);
    const uint32_t layer1Sectors = GetParam().dualLayer ? static_cast<uint32_t>(sectors / 2) : 0;
    const LayerPlan plan = AssignLayers(layout, static_cast<uint32_t>(sectors - layer1Sectors), layer1Sectors);
    ASSERT_TRUE(plan.fits);
    ASSERT_EQ(plan.totalSectors, sectors);

    const Built built = Build(layout, medium);
    ASSERT_EQ(built.result, 0) << (built.errors.empty() ? "" : built.errors[0].text.value_or(""));
    ASSERT_TRUE(medium.closed);
    ASSERT_FALSE(medium.groups.empty());

    // The volume's own pieces: the end anchor in the last sector, the
    // file-system area (the file set descriptor on) where the plan puts the
    // file-system element.
    const std::vector<RegisteredPiece>& volume = medium.groups[0].pieces;
    ASSERT_FALSE(volume.empty());
    EXPECT_EQ(volume.back().firstSector, vekudfs::EndAnchorSector(sectors));

    // Each layer's contents in data-block order from where the plan puts
    // them: about the layer change when both halves hold them, or else one
    // after the other from the partition start; the reserved block first.
    const uint64_t change = vekudfs::LayerChangeSector(sectors);
    const bool aboutTheChange = vekudfs::HalvesHold(sectors, plan.layer0Blocks, plan.layer1Blocks);
    uint64_t next[2];
    next[0] = aboutTheChange ? change - plan.layer0Blocks : vekudfs::kPartitionStart;
    next[1] = aboutTheChange ? change : next[0] + plan.layer0Blocks;
    const bool dvdVideo = fs::is_directory(root_ / "VIDEO_TS");
    next[vekudfs::ReservedBlockOnLayer1(GetParam().dualLayer, dvdVideo) ? 1 : 0] += vekudfs::kReservedBlocks;

    const unsigned long fileSystem = FileSystemElement(layout);
    uint64_t contents = vekudfs::kReservedBlocks;
    const std::vector<unsigned long>& blocks = layout.DataBlocks();
    for (std::size_t i = 1; i < blocks.size(); ++i) {
        const unsigned long e = blocks[i];
        SCOPED_TRACE(layout.Describe(e));
        uint64_t& at = next[layout.Layer(e) != 0 ? 1 : 0];
        if (e == fileSystem) {
            const uint64_t area = vekudfs::FileSystemAreaBlocks(layout.Size(e));
            const RegisteredPiece* piece = nullptr;
            for (const RegisteredPiece& p : volume)
                if (p.firstSector >= vekudfs::kPartitionStart && p.firstSector < vekudfs::EndAnchorSector(sectors))
                    piece = &p;
            ASSERT_NE(piece, nullptr);
            EXPECT_EQ(piece->firstSector, at);
            EXPECT_EQ(piece->sectorCount, area);
            at += area;
            contents += area;
            continue;
        }
        EXPECT_EQ(layout.StartLsn(e), at);
        EXPECT_EQ(layout.BlockSize(e), vekudfs::DataRunBlocks(layout.Size(e)));
        at += layout.BlockSize(e);
        contents += layout.BlockSize(e);
    }
    EXPECT_EQ(contents, plan.contentsNeeded);
    EXPECT_EQ(contents, plan.layer0Blocks + plan.layer1Blocks);
    if (GetParam().dualLayer) {
        std::size_t onLayer1 = 0;
        for (std::size_t i = 1; i < blocks.size(); ++i)
            onLayer1 += layout.Layer(blocks[i]) != 0 ? 1 : 0;
        EXPECT_GT(onLayer1, 0u) << "the smallest medium splits the contents between the layers";
        EXPECT_TRUE(aboutTheChange);
        EXPECT_LE(plan.layer0Blocks, plan.layer0Capacity);
        EXPECT_LE(plan.layer1Blocks, plan.layer1Capacity);
    } else {
        EXPECT_LE(contents, plan.contentsCapacity);
    }

    // Two sectors fewer (one per layer on two): the library runs out of room.
    RecordingMedia smaller = MediumOf(sectors - 2);
    const Built refused = Build(layout, smaller);
    EXPECT_EQ(refused.result, -1);
    ASSERT_EQ(refused.errors.size(), 1u);
    EXPECT_EQ(refused.errors[0].code, vekudfs::QueueCodeNumber(vekudfs::QueueCode::OutOfRoom));
}

// The file-system room the engine predicts is exactly what the library's
// file entries and directories take: it builds with that room, and with one
// block less it names the predicted figure as what it needs.
TEST_P(PredictionTest, FileSystemRoomIsWhatTheLibraryUses) {
    FolderLayout made = MakeFolderLayout(root_, {});
    Layout& layout = made.layout;
    const uint64_t predicted = FileSystemRoomNeeded(layout);
    const unsigned long fileSystem = FileSystemElement(layout);
    ASSERT_NE(fileSystem, 0u);
    const uint64_t sectors = SectorsNeeded(layout, GetParam().dualLayer);
    const uint32_t layer1Sectors = GetParam().dualLayer ? static_cast<uint32_t>(sectors / 2) : 0;
    ASSERT_TRUE(AssignLayers(layout, static_cast<uint32_t>(sectors - layer1Sectors), layer1Sectors).fits);

    // An element of b blocks gives b - 1 blocks of room.
    layout.SetSize(fileSystem, (predicted + 1) * vekudfs::kSectorSize);
    RecordingMedia medium = MediumOf(sectors);
    const Built exact = Build(layout, medium);
    ASSERT_EQ(exact.result, 0) << (exact.errors.empty() ? "" : exact.errors[0].text.value_or(""));

    // Every tree has its root's entry: a room of 1 cannot be one too many.
    if (predicted < 2)
        return;
    layout.SetSize(fileSystem, predicted * vekudfs::kSectorSize);
    RecordingMedia again = MediumOf(sectors);
    const Built short1 = Build(layout, again);
    EXPECT_EQ(short1.result, -1);
    ASSERT_EQ(short1.errors.size(), 1u);
    EXPECT_EQ(short1.errors[0].code, vekudfs::QueueCodeNumber(vekudfs::QueueCode::FileSystemTooSmall));
    EXPECT_EQ(short1.errors[0].text.value_or(""), std::to_string(predicted));
}

INSTANTIATE_TEST_SUITE_P(Trees, PredictionTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace veklayout
