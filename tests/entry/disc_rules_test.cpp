#include "vekudfs/disc_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// The header's figures against the document's and against the library's
// layout of a volume; each case is one that a drifted rule would break.

namespace {

using namespace vekudfs;

TEST(DiscRulesTest, VolumeGeometryOfEachSize) {
    struct Case {
        uint64_t sectors;
        uint64_t partition, change, layer0, layer1;
    };
    const Case cases[] = {
        {1000, 742, 500, 243, 499},
        // A single-layer DVD+R.
        {2295104, 2294846, 1147552, 1147295, 1147551},
        // Too small for a partition: no room anywhere, no wrap-around.
        {258, 0, 129, 0, 128},
        {100, 0, 50, 0, 49},
        {0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sectors);
        EXPECT_EQ(PartitionBlocks(c.sectors), c.partition);
        EXPECT_EQ(LayerChangeSector(c.sectors), c.change);
        EXPECT_EQ(Layer0Room(c.sectors), c.layer0);
        EXPECT_EQ(Layer1Room(c.sectors), c.layer1);
    }
    EXPECT_EQ(kSectorsOutsidePartition, 258u);
    EXPECT_EQ(EndAnchorSector(1000), 999u);
    EXPECT_EQ(VolumeSectors(999), 1000u);
    EXPECT_EQ(VolumeSectors(1000), 1000u);
}

TEST(DiscRulesTest, EachHalfAndThePartitionHoldUpToTheirRoom) {
    // A volume of 1000 sectors: 243 blocks before the change, 499 after it, 742 in all.
    EXPECT_TRUE(Layer0Holds(1000, 243));
    EXPECT_FALSE(Layer0Holds(1000, 244));
    EXPECT_TRUE(Layer1Holds(1000, 499));
    EXPECT_FALSE(Layer1Holds(1000, 500));
    EXPECT_TRUE(HalvesHold(1000, 243, 499));
    EXPECT_FALSE(HalvesHold(1000, 243, 500));
    EXPECT_FALSE(HalvesHold(1000, 244, 0));
    EXPECT_TRUE(PartitionHolds(1000, 742));
    EXPECT_FALSE(PartitionHolds(1000, 743));
    // Empty contents do not fit a volume with no room for the partition start.
    EXPECT_FALSE(Layer0Holds(100, 0));
}

TEST(DiscRulesTest, SmallestVolumeIsTheFirstThatHolds) {
    struct Case {
        uint64_t layer0, layer1;
        bool dualLayer;
        uint64_t sectors;
    };
    const Case cases[] = {
        {10, 0, false, 268},   // 258 + 10
        {11, 0, false, 270},   // 269, rounded up to even
        {5, 6, false, 270},    // one layer: the sum counts
        {10, 5, true, 534},    // layer 0's half decides: 2 x (257 + 10)
        {1, 600, true, 1202},  // layer 1's: 2 x (1 + 600)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.layer0) + "+" + std::to_string(c.layer1) + (c.dualLayer ? " dual" : ""));
        const uint64_t sectors = SmallestVolumeFor(c.layer0, c.layer1, c.dualLayer);
        EXPECT_EQ(sectors, c.sectors);
        const auto holds = [&](uint64_t n) {
            return c.dualLayer ? HalvesHold(n, c.layer0, c.layer1) : PartitionHolds(n, c.layer0 + c.layer1);
        };
        EXPECT_TRUE(holds(sectors));
        EXPECT_FALSE(holds(sectors - 2));
    }
}

TEST(DiscRulesTest, ReservedBlockGoesToLayer1OnlyOnTwoLayersWithoutDvdVideo) {
    EXPECT_FALSE(ReservedBlockOnLayer1(false, false));
    EXPECT_FALSE(ReservedBlockOnLayer1(false, true));
    EXPECT_TRUE(ReservedBlockOnLayer1(true, false));
    EXPECT_FALSE(ReservedBlockOnLayer1(true, true));
}

TEST(DiscRulesTest, BlockCountsRoundUp) {
    struct Case {
        uint64_t bytes, blocks, runBlocks;
    };
    const Case cases[] = {
        {0, 0, 1},  // an empty file still takes its block
        {1, 1, 1},
        {2048, 1, 1},
        {2049, 2, 2},
        {uint64_t{5} << 30, 2621440, 2621440},
        // No overflow at the top: (2^64 - 1) / 2048 rounded up is 2^53.
        {UINT64_MAX, uint64_t{1} << 53, uint64_t{1} << 53},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(BlockCount(c.bytes), c.blocks);
        EXPECT_EQ(DataRunBlocks(c.bytes), c.runBlocks);
    }
}

TEST(DiscRulesTest, FileSystemElementGivesItsBlocksLessOneOfRoom) {
    struct Case {
        uint64_t bytes, room, area;
    };
    const Case cases[] = {
        {0, 0, 2},  // one block: the file set descriptors alone
        {2048, 0, 2},
        {2049, 1, 3},
        {20480, 9, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(FileSystemRoom(c.bytes), c.room);
        EXPECT_EQ(FileSystemAreaBlocks(c.bytes), c.area);
    }
    for (uint64_t room : {0u, 1u, 9u, 250000u})
        EXPECT_EQ(FileSystemRoom(FileSystemElementBytes(room)), room);
}

TEST(DiscRulesTest, FileIdentifierSizes) {
    // 38 + L_FI, padded to 4.
    EXPECT_EQ(kParentIdentifierSize, 40u);
    EXPECT_EQ(FileIdentifierSize(2), 40u);
    EXPECT_EQ(FileIdentifierSize(3), 44u);
    EXPECT_EQ(FileIdentifierSize(254), 292u);

    struct Case {
        const char* what;
        std::string name;
        uint32_t size;
    };
    const Case cases[] = {
        {"one byte", "a", 40},
        {"9 bytes", "123456789", 48},
        {"16-bit", "\xE6\x97\xA5\xE6\x9C\xAC", 44},  // two characters: L_FI 5
        {"the longest", std::string(253, 'x'), 292},
        // Names the library writes as the compression ID alone: L_FI 1.
        {"one byte too long", std::string(254, 'x'), 40},
        {"above U+FFFF", "\xF0\x9F\x98\x80", 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FileIdentifierSizeOfName(c.name), c.size);
    }
}

TEST(DiscRulesTest, IdentifiersAreEmbeddedUpToTheEntrysBlock) {
    // 1872 bytes beside the 176-byte entry fill its block.
    EXPECT_TRUE(IdentifiersFitInEntry(kParentIdentifierSize));
    EXPECT_TRUE(IdentifiersFitInEntry(1872));
    EXPECT_FALSE(IdentifiersFitInEntry(1876));
    // Not embedded: a length on a block boundary takes one block more.
    EXPECT_EQ(DirectoryDataBlocks(1876), 1u);
    EXPECT_EQ(DirectoryDataBlocks(2047), 1u);
    EXPECT_EQ(DirectoryDataBlocks(2048), 2u);
    EXPECT_EQ(DirectoryDataBlocks(4096), 3u);
}

TEST(DiscRulesTest, DvdVideoFoldersAreNeverEmbedded) {
    struct Case {
        bool dvdVideo;
        FolderLevel level;
        const char* name;
        bool never;
    };
    const Case cases[] = {
        {true, FolderLevel::Root, "", true},
        {true, FolderLevel::InRoot, "VIDEO_TS", true},
        {true, FolderLevel::InRoot, "AUDIO_TS", true},
        {true, FolderLevel::InRoot, "OTHER", false},
        {true, FolderLevel::InRoot, "video_ts", false},  // names compare byte for byte
        {true, FolderLevel::Deeper, "VIDEO_TS", false},
        {false, FolderLevel::Root, "", false},
        {false, FolderLevel::InRoot, "AUDIO_TS", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.dvdVideo ? " on DVD-Video" : ""));
        EXPECT_EQ(NeverEmbedded(c.dvdVideo, c.level, c.name), c.never);
    }
}

TEST(DiscRulesTest, NamesTakeTheirEncodedForm) {
    struct Case {
        const char* what;
        std::string name;
        std::vector<uint8_t> encoded;  // empty: cannot be stored
    };
    const Case cases[] = {
        {"empty", "", {8}},
        {"ASCII", "abc", {8, 'a', 'b', 'c'}},
        {"Latin-1 in 8 bits", "\xC3\xA9.txt", {8, 0xE9, '.', 't', 'x', 't'}},
        {"16 bits, most significant first", "\xE6\x97\xA5\xE6\x9C\xAC", {16, 0x65, 0xE5, 0x67, 0x2C}},
        {"one character above U+00FF makes all 16-bit", "a\xC4\x80", {16, 0, 'a', 0x01, 0x00}},
        // Not UTF-8: the host's bytes as they are.
        {"stray byte", "\xE9t\xE9", {8, 0xE9, 't', 0xE9}},
        {"overlong", "\xC0\xAF", {8, 0xC0, 0xAF}},
        {"surrogate", "\xED\xA0\x80", {8, 0xED, 0xA0, 0x80}},
        {"truncated", "a\xE6\x97", {8, 'a', 0xE6, 0x97}},
        {"above U+FFFF", "a\xF0\x9F\x98\x80", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(EncodedNameLength(c.name), c.encoded.size());
        std::vector<uint8_t> out(16, 0xAA);
        const std::size_t count = EncodeName(c.name, out.data(), out.size());
        ASSERT_EQ(count, c.encoded.size());
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(count)), c.encoded);
        if (count == 0)
            continue;
        // One byte short: nothing is written.
        std::vector<uint8_t> tight(count - 1, 0xAA);
        EXPECT_EQ(EncodeName(c.name, tight.data(), tight.size()), 0u);
        EXPECT_EQ(tight, std::vector<uint8_t>(count - 1, 0xAA));
        // Into chars, as the layout engine keeps names.
        std::string text(count, '\0');
        EXPECT_EQ(EncodeName(c.name, text.data(), text.size()), count);
        EXPECT_EQ(std::vector<uint8_t>(text.begin(), text.end()), c.encoded);
    }
}

TEST(DiscRulesTest, NextUtf8StopsAtInvalidBytes) {
    const std::string text = "\xC3\xA9z\xFF";
    std::size_t at = 0;
    uint32_t character = 0;
    ASSERT_TRUE(NextUtf8(text, at, character));
    EXPECT_EQ(character, 0xE9u);
    EXPECT_EQ(at, 2u);
    ASSERT_TRUE(NextUtf8(text, at, character));
    EXPECT_EQ(character, uint32_t{'z'});
    EXPECT_FALSE(NextUtf8(text, at, character));
    EXPECT_EQ(at, 3u);
}

}  // namespace
