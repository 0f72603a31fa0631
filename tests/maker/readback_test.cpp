// Images built through Build, exported as flat images and read back by the
// independent readers (udfclient, 7-Zip, libudfread and, for a DVD-Video
// tree, libdvdread) through tests/e2e/readback.py: every folder present and
// every file equal to its source byte for byte.

#include "vekudfs/build_disc_image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "layout/layout.h"
#include "maker/tree_layout.h"
#include "media/export.h"
#include "media/medium.h"
#include "support/captured_output.h"
#include "support/temp_tree.h"
#include "vekudfs/error_queue.h"

using veklayout::ElementKind;
using veklayout::Layout;

namespace {

class ReadbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        CErrorQueue::Clear();
        out_ = tree_.Folder("out");
        layout_.SetVolumeName("READBACK");
        layout_.SetVolumeSetName("READBACK");
    }

    // Builds on a medium of the given layers, exports the disc and has the
    // readers compare it with the source tree.
    void BuildAndReadBack(uint32_t layer0, uint32_t layer1, const std::string& options = {}) {
        vekmedia::Medium medium(vekmedia::MediumProfile{"test", layer0, layer1});
        CapturedOutput listing(STDOUT_FILENO);
        CBuildUdfImage builder;
        const int result = builder.Build(layout_, out_.c_str(), &medium, nullptr);
        listing.Finish();
        ASSERT_EQ(result, 0);
        ASSERT_TRUE(CErrorQueue::Entries().empty());
        const std::string image = tree_.Path("disc.img");
        vekmedia::ExportOptions exportOptions;
        exportOptions.syncToDisk = false;
        vekmedia::ExportImage(medium.Dvd().GetRegistration(), image, exportOptions);

        const std::string report = tree_.Path("readback.txt");
        const std::string command = "python3 '" + std::string(VEKUDFS_SOURCE_DIR) + "/tests/e2e/readback.py' '" +
                                    image + "' '" + disc_.SourceRoot() + "' " + options + " > '" + report +
                                    "' 2>&1";
        const int status = std::system(command.c_str());
        std::ifstream in(report);
        const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(status, 0) << said;
    }

    TempTree tree_;
    TreeLayout disc_{tree_};
    Layout& layout_ = disc_.layout;
    std::string out_;
};

// Files of 0, 1, 2048 and 5000 bytes, nested folders, an empty folder, a
// folder too large to embed whose identifiers straddle a block, a
// place-holder and an empty element in the tree.
void SmallTree(TreeLayout& disc) {
    disc.AddFileSystem(120 * 2048);
    disc.AddFile(Layout::kRoot, "empty.txt", 0);
    disc.AddFile(Layout::kRoot, "one.bin", 1);
    disc.AddFile(Layout::kRoot, "block.bin", 2048);
    disc.AddFile(Layout::kRoot, "five.bin", 5000);
    const unsigned long sub = disc.AddFolder(Layout::kRoot, "sub");
    const unsigned long deep = disc.AddFolder(sub, "deep");
    disc.AddFile(deep, "x.txt", 10);
    disc.AddFolder(Layout::kRoot, "void");
    const unsigned long wide = disc.AddFolder(Layout::kRoot, "wide");
    for (int i = 0; i < 50; ++i)
        disc.AddFile(wide, "f" + std::to_string(1000 + i), 100 + i);
    disc.AddReserved(sub, ElementKind::PlaceHolder, "hold.bin", 4096);
    disc.AddReserved(sub, ElementKind::Empty, "gap.bin", 3000);
    disc.AddReserved(0, ElementKind::PlaceHolder, "spare", 8192);
}

TEST_F(ReadbackTest, ASmallTreeOnOneLayerReadsBackWhole) {
    SmallTree(disc_);
    BuildAndReadBack(4000, 0, "--readers udfclient,7zz,udfread");
}

TEST_F(ReadbackTest, ASmallTreeOnTwoLayersReadsBackWhole) {
    SmallTree(disc_);
    for (unsigned long element = 1; element <= layout_.ElementCount(); ++element) {
        if (layout_.Name(element).find('f') == 0 || layout_.Name(element) == "five.bin")
            layout_.SetLayer(element, 1);
    }
    BuildAndReadBack(2200, 1800, "--readers udfclient,7zz,udfread");
}

TEST_F(ReadbackTest, NamesBeyondAsciiReadBackAsTheirCharacters) {
    disc_.AddFileSystem(20 * 2048);
    disc_.AddFile(Layout::kRoot, "\xC3\xA9t\xC3\xA9.txt", 100);
    const unsigned long greek = disc_.AddFolder(Layout::kRoot, "\xCE\xB1\xCE\xB2\xCE\xB3");
    disc_.AddFile(greek, "\xE6\x97\xA5\xE6\x9C\xAC.txt", 3000);
    BuildAndReadBack(2000, 0, "--readers 7zz,udfread --name-encoding utf-8");
}

// Title parts of whole sectors, listed one after the other, so that a title
// set's VOBs form one run of sectors as DVD-Video players read them.
TEST_F(ReadbackTest, ADvdVideoTreePlaysInLibdvdread) {
    disc_.AddFileSystem(40 * 2048);
    disc_.AddFolder(Layout::kRoot, "AUDIO_TS");
    const unsigned long video = disc_.AddFolder(Layout::kRoot, "VIDEO_TS");
    disc_.AddFile(video, "VIDEO_TS.IFO", 6 * 2048);
    disc_.AddFile(video, "VIDEO_TS.VOB", 10 * 2048);
    disc_.AddFile(video, "VIDEO_TS.BUP", 6 * 2048);
    disc_.AddFile(video, "VTS_01_0.IFO", 8 * 2048);
    disc_.AddFile(video, "VTS_01_0.VOB", 4 * 2048);
    disc_.AddFile(video, "VTS_01_1.VOB", 40 * 2048);
    disc_.AddFile(video, "VTS_01_2.VOB", 30 * 2048);
    disc_.AddFile(video, "VTS_01_0.BUP", 8 * 2048);
    disc_.AddFile(Layout::kRoot, "README.TXT", 500);
    BuildAndReadBack(4000, 0);
}

}  // namespace
