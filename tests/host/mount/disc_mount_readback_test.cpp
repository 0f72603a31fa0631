// End to end: real discs built by the vekudfs tool from generated trees,
// mounted, and read through the mount by the independent UDF readers.

#include "mount/disc_mount.h"

#include "host/media/media_test_support.h"
#include "mount_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

namespace vekmount {
namespace {

using test::MountGuard;
using test::RunProgram;
using test::ServedDiscProcess;

const std::string kE2eDir = std::string(VEKUDFS_SOURCE_DIR) + "/tests/e2e";

struct Disc {
    const char* shape;
    std::vector<std::string> treeOptions;
    const char* readers;
};

void PrintTo(const Disc& disc, std::ostream* out) {
    *out << disc.shape;
}

class MountedDiscReadbackTest : public testing::TestWithParam<Disc> {
protected:
    vekmedia::test::TempDir dir;
};

TEST_P(MountedDiscReadbackTest, EveryReaderReadsTheMountedImageAsTheSource) {
    SKIP_WITHOUT_FUSE();
    const Disc& disc = GetParam();
    const std::string tree = dir / "tree";
    const std::string out = dir / "out";
    const std::string mountPoint = dir / "mnt";
    std::filesystem::create_directories(out);
    std::filesystem::create_directories(mountPoint);

    std::vector<std::string> make = {VEKUDFS_PYTHON, kE2eDir + "/make_tree.py", disc.shape, tree};
    make.insert(make.end(), disc.treeOptions.begin(), disc.treeOptions.end());
    ASSERT_EQ(RunProgram(make), 0);
    ASSERT_EQ(RunProgram({VEKUDFS_TOOL, "build", tree, "-o", out, "--quiet"}), 0);
    const std::string exported = dir / "exported.iso";
    ASSERT_EQ(RunProgram({VEKUDFS_TOOL, "export", out, exported, "--quiet"}), 0);

    MountGuard guard(mountPoint, std::chrono::seconds(900));
    ServedDiscProcess server(out, mountPoint);
    ASSERT_TRUE(server.Ready()) << server.Error();
    const std::string image = mountPoint + "/" + kDefaultImageName;

    EXPECT_EQ(RunProgram({"cmp", exported, image}, std::chrono::seconds(600)), 0);
    EXPECT_EQ(RunProgram({VEKUDFS_PYTHON, kE2eDir + "/readback.py", image, tree, "--readers", disc.readers,
                          "--udfread-dump", VEKUDFS_UDFREAD_DUMP, "--dvdread-check", VEKUDFS_DVDREAD_CHECK,
                          "--work", dir / "work", "--timeout", "600"},
                         std::chrono::seconds(900)),
              0);

    UnmountDisc(mountPoint);
    EXPECT_TRUE(server.WaitForExit().has_value());
}

INSTANTIATE_TEST_SUITE_P(Trees, MountedDiscReadbackTest,
                         testing::Values(Disc{"basic", {"--seed", "9"}, "udfclient,7zz,udfread"},
                                         Disc{"dvdvideo", {"--seed", "9", "--titles", "2", "--vob-parts", "2",
                                                           "--vob-size", "300000"},
                                              "udfclient,7zz,udfread,dvdread"}),
                         [](const testing::TestParamInfo<Disc>& info) { return std::string(info.param.shape); });

}  // namespace
}  // namespace vekmount
