/*
 * Checks the build summary from its parts up to the whole text: counts with separators, byte
 * amounts, fill bars, then the lines FormatSummary joins. Those tests fill a BuildSummary and
 * search the result; where a searched piece runs across a newline, it also fixes which line
 * follows which. CountLayerUse, which turns sector runs into used and capacity figures for each
 * layer, is tested on its own.
 */
#include "summary.h"

#include <gtest/gtest.h>

namespace vektool {

namespace {

TEST(FormatCountTest, GroupsThousands) {
    EXPECT_EQ(FormatCount(0), "0");
    EXPECT_EQ(FormatCount(999), "999");
    EXPECT_EQ(FormatCount(1000), "1,000");
    EXPECT_EQ(FormatCount(2295104), "2,295,104");
    // The ull suffix makes this a 64-bit product: 4,173,824,000 is more than a 32-bit int can
    // hold.
    EXPECT_EQ(FormatCount(4173824ull * 1000), "4,173,824,000");
}

TEST(FormatBytesTest, PicksAUnit) {
    EXPECT_EQ(FormatBytes(1), "1 byte");
    EXPECT_EQ(FormatBytes(512), "512 bytes");
    EXPECT_EQ(FormatBytes(1536), "1.5 KiB");
    // 4,700,372,992 bytes divided by 2^30 is 4.378. GiB amounts keep two decimals where KiB keeps
    // one.
    EXPECT_EQ(FormatBytes(2295104ull * 2048), "4.38 GiB");
}

TEST(FormatBarTest, ShowsHowFullALayerIs) {
    struct Case {
        uint64_t used, capacity;
        const char* bar;
    } cases[] = {
        {0, 100, "[----------]"},
        {50, 100, "[#####-----]"},
        {100, 100, "[##########]"},
        {1, 2295104, "[#---------]"},      // any use shows
        {2295103, 2295104, "[#########-]"},  // almost full is not full
        {300, 100, "[##########]"},
        {5, 0, "[----------]"},
    };
    // With a width of 10 each mark is a tenth, but the ends are strict: one used sector shows a
    // mark, and one free sector keeps the last cell open. Use beyond capacity stops at a full bar,
    // and a capacity of 0 gives an empty bar instead of a division by zero.
    for (const Case& c : cases)
        EXPECT_EQ(FormatBar(c.used, c.capacity, 10), c.bar) << c.used << " of " << c.capacity;
}

// A medium fitted to the contents says the size of the image export writes.
TEST(FormatSummaryTest, FittedMediumSaysTheImageSize) {
    BuildSummary summary;
    summary.mediumName = "fitted to the contents";
    summary.mediumSectors = 17432;
    summary.layers = {{300, 17432}};
    summary.imagePath = "/d/_vek/udfs.bin";
    summary.registrationPath = "/d/_vek/udfs.map";
    // Until exportedBytes is set, the summary has no image size line.
    EXPECT_EQ(FormatSummary(summary).find("Image size:"), std::string::npos);
    // 17,432 sectors of 2048 bytes are 35,700,736 bytes, or 34.05 MiB, shown as 34.0.
    summary.exportedBytes = 17432 * 2048;
    const std::string text = FormatSummary(summary);
    EXPECT_NE(text.find("Medium:        fitted to the contents, 17,432 sectors (34.0 MiB)\n"
                        "Contents:      0 files in 0 folders below the root\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Image size:    35,700,736 bytes (34.0 MiB) once exported\nImage:         /d/_vek/udfs.bin\n"),
              std::string::npos)
        << text;
}

TEST(FormatSummaryTest, ListsMediumContentsLayersAndFiles) {
    BuildSummary summary;
    summary.mediumName = "DVD+R DL";
    summary.mediumSectors = 4173824;
    summary.files = 1;
    summary.folders = 3;
    // Each pair is used sectors, then capacity. The two capacities add up to the medium's
    // 4,173,824 sectors.
    summary.layers = {{2086912, 2086912}, {1000, 2086912}};
    summary.imagePath = "/d/_vek/udfs.bin";
    summary.registrationPath = "/d/_vek/udfs.map";
    const std::string text = FormatSummary(summary);
    EXPECT_NE(text.find("Medium:        DVD+R DL, 4,173,824 sectors (7.96 GiB)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("1 file in 3 folders"), std::string::npos) << text;
    EXPECT_NE(text.find("Layer 0:       [########################################] 100.0%  2,086,912 of 2,086,912"),
              std::string::npos)
        << text;
    // 1,000 of 2,086,912 is 0.048 percent, which rounds to 0.0, yet the bar still shows one mark
    // because the layer is in use.
    EXPECT_NE(text.find("Layer 1:       [#---------------------------------------]   0.0%  1,000 of 2,086,912"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Image:         /d/_vek/udfs.bin\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Registration:  /d/_vek/udfs.map\n"), std::string::npos) << text;
    // Neither the change sector nor a first file was set above, so the line falls back to sector 0
    // and says that layer 1 holds no file.
    EXPECT_NE(text.find("Layer change:  at sector 0; layer 1 holds no file\n"), std::string::npos) << text;
}

TEST(FormatSummaryTest, SaysWhereLayer1BeginsOnTwoLayersOnly) {
    BuildSummary summary;
    summary.layers = {{2086912, 2086912}, {1000, 2086912}};
    summary.layerChangeSector = 2086912;
    summary.firstFileOnLayer1 = "VIDEO_TS/VTS_01_3.VOB";
    std::string text = FormatSummary(summary);
    EXPECT_NE(text.find("Layer 1:       [#-"), std::string::npos) << text;
    EXPECT_NE(text.find("\nLayer change:  at sector 2,086,912, before VIDEO_TS/VTS_01_3.VOB\nImage:"),
              std::string::npos)
        << text;
    // The change sector and file name stay set, so this shows that the number of layers decides
    // whether the line appears.
    summary.layers.pop_back();
    text = FormatSummary(summary);
    EXPECT_EQ(text.find("Layer change:"), std::string::npos) << text;
}

}  // namespace

namespace {

TEST(CountLayerUseTest, SplitsRunsAtTheMiddleOfADualLayerDisc) {
    // A run straddling the layer change counts on both layers.
    const std::vector<SectorRun> runs = {{16, 3}, {990, 20}, {1990, 10}};
    // Runs are start and length, and the middle of 2000 sectors is 1000. The run at 990 covers 990
    // to 1009, so it gives 10 sectors to each layer; the run at 1990 ends on the disc's last
    // sector, 1999.
    const auto dual = CountLayerUse(runs, 2000, true);
    ASSERT_EQ(dual.size(), 2u);
    EXPECT_EQ(dual[0].capacity, 1000u);
    EXPECT_EQ(dual[0].used, 3u + 10u);
    EXPECT_EQ(dual[1].capacity, 1000u);
    EXPECT_EQ(dual[1].used, 10u + 10u);

    const auto single = CountLayerUse(runs, 2000, false);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].capacity, 2000u);
    // On one layer nothing is split: 3 + 20 + 10 = 33, the same total as 13 + 20 above.
    EXPECT_EQ(single[0].used, 33u);
}

}  // namespace

namespace {

// The lines of --exclude and of a fixed build time appear only when asked for.
TEST(FormatSummaryTest, ShowsWhatWasLeftOutAndAFixedTimeOnlyWhenAskedFor) {
    BuildSummary summary;
    summary.mediumName = "DVD+R";
    summary.mediumSectors = 2295104;
    summary.layers = {{300, 2295104}};
    const std::string plain = FormatSummary(summary);
    EXPECT_EQ(plain.find("Left out:"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("Date:"), std::string::npos) << plain;

    summary.excluded = "3 files and 1 folder";
    summary.fixedTime = "2023-11-14 22:13:20 UTC (--date)";
    const std::string text = FormatSummary(summary);
    EXPECT_NE(text.find("below the root\nLeft out:      3 files and 1 folder (--exclude)\nLayer 0:"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\nDate:          2023-11-14 22:13:20 UTC (--date)\nImage:"), std::string::npos) << text;
}

}  // namespace

}  // namespace vektool
