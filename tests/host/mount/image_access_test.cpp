/*
 * Checks how the permissions of a shared disc image follow from the files behind it. AccessOfFiles
 * turns a registration into a path, mode and group for each file, and SharedAccess reduces such a
 * list to the image's read bits, the folder's mode and the first file that limits each class of
 * readers. The first test feeds hand-made lists to SharedAccess, while the registration test sets
 * modes on real files, so the two stages are tested apart.
 */
#include "mount/image_access.h"

#include "host/media/media_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace vekmount {
namespace {

using vekmedia::test::SmallDisc;

constexpr gid_t kOurs = 100;
constexpr gid_t kTheirs = 200;

TEST(ImageAccessTest, TheSharedImageIsNoMoreReadableThanItsLeastReadableFile) {
    const struct Case {
        const char* what;
        std::vector<FileAccess> files;
        mode_t image;
        mode_t folder;
        // The first file that keeps the group out, or empty when the group may read; notForOthers
        // does the same for everyone else. With a at 0640 and b and c at 0600, a shuts out others
        // and b the group, so c changes neither name.
        std::string notForGroup;
        std::string notForOthers;
    } cases[] = {
        {"all readable by everyone",
         {{"udfs.bin", 0644, kOurs}, {"a", 0644, kTheirs}, {"b", 0444, kOurs}},
         0444, 0555, "", ""},
        {"one 0640 of our group",
         {{"udfs.bin", 0644, kOurs}, {"a", 0644, kTheirs}, {"b", 0640, kOurs}},
         0440, 0550, "", "b"},
        {"one 0640 of another group",
         {{"udfs.bin", 0644, kOurs}, {"a", 0640, kTheirs}, {"b", 0644, kOurs}},
         0400, 0500, "a", "a"},
        {"one 0600",
         {{"udfs.bin", 0644, kOurs}, {"a", 0644, kOurs}, {"b", 0600, kOurs}},
         0400, 0500, "b", "b"},
        {"udfs.bin 0640 of our group, the sources for everyone",
         {{"udfs.bin", 0640, kOurs}, {"a", 0644, kTheirs}},
         0440, 0550, "", "udfs.bin"},
        {"udfs.bin 0600, the sources for everyone",
         {{"udfs.bin", 0600, kOurs}, {"a", 0644, kTheirs}},
         0400, 0500, "udfs.bin", "udfs.bin"},
        // Our group reads what others read, whatever the file's group.
        {"0604 of another group", {{"udfs.bin", 0644, kOurs}, {"a", 0604, kTheirs}}, 0444, 0555, "", ""},
        {"only others may read", {{"udfs.bin", 0004, kTheirs}}, 0444, 0555, "", ""},
        // The owner's bits of the files do not count: the mounting user reads as unshared.
        {"group-readable, not by its owner", {{"udfs.bin", 0040, kOurs}}, 0440, 0550, "", "udfs.bin"},
        {"each limit names the first file that sets it",
         {{"udfs.bin", 0644, kOurs}, {"a", 0640, kOurs}, {"b", 0600, kOurs}, {"c", 0600, kOurs}},
         0400, 0500, "b", "a"},
        {"a file that cannot be examined",
         {{"udfs.bin", 0644, kOurs}, {"gone", 0, 0}},
         0400, 0500, "gone", "gone"},
        // Write and execute bits give nothing.
        {"0333 and 0711", {{"udfs.bin", 0333, kOurs}, {"a", 0711, kOurs}}, 0400, 0500, "udfs.bin", "udfs.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The image is given the group kOurs, so a 0640 file of kTheirs cannot be read through it:
        // the image drops to 0400, where the same mode under kOurs leaves 0440.
        const ImageAccess access = SharedAccess(c.files, kOurs);
        EXPECT_TRUE(access.shared);
        EXPECT_EQ(access.image, c.image) << std::oct << access.image;
        EXPECT_EQ(access.folder, c.folder) << std::oct << access.folder;
        // A folder can be entered only with its execute bit, so each class that may read gets
        // both: 0440 becomes 0550.
        EXPECT_EQ(FolderModeFor(access.image), c.folder);
        EXPECT_EQ(access.group, kOurs);
        EXPECT_EQ(access.notForGroup, c.notForGroup);
        EXPECT_EQ(access.notForOthers, c.notForOthers);
    }
}

TEST(ImageAccessTest, UnsharedTheModesAreAsBefore) {
    const ImageAccess unshared;
    EXPECT_FALSE(unshared.shared);
    EXPECT_EQ(unshared.image, 0444u);
    EXPECT_EQ(unshared.folder, 0555u);
}

TEST(ImageAccessTest, EveryFileOfTheDiscIsExaminedOnceInRegistrationOrder) {
    SmallDisc disc;
    ::chmod((disc.out + "/udfs.bin").c_str(), 0640);
    ::chmod((disc.src + "/a").c_str(), 0604);
    ::chmod((disc.src + "/b").c_str(), 0600);
    // A source reached through a symbolic link counts with the mode of its target.
    std::filesystem::rename(disc.src + "/odd name\n", disc.dir / "target");
    std::filesystem::create_symlink(disc.dir / "target", disc.src + "/odd name\n");
    ::chmod((disc.dir / "target").c_str(), 0444);

    const std::vector<FileAccess> files = AccessOfFiles(disc.registration);
    ASSERT_EQ(files.size(), 4u);  // udfs.bin has four pieces
    EXPECT_EQ(files[0].path, disc.out + "/udfs.bin");
    EXPECT_EQ(files[1].path, disc.src + "/a");
    EXPECT_EQ(files[2].path, disc.src + "/b");
    EXPECT_EQ(files[3].path, disc.src + "/odd name\n");
    const mode_t modes[] = {0640, 0604, 0600, 0444};
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i].mode, modes[i]) << files[i].path;
        EXPECT_EQ(files[i].group, ::getegid()) << files[i].path;
    }

    // A deleted file keeps its place in the list with mode 0, which SharedAccess counts as
    // readable by neither group nor others, so the image closes to 0400 instead of ignoring the
    // file.
    std::filesystem::remove(disc.src + "/b");
    EXPECT_EQ(AccessOfFiles(disc.registration)[2].mode, 0u);
}

TEST(ImageAccessTest, AGroupIsNamedOrElseNumbered) {
    EXPECT_EQ(GroupName(0), "root");
    // The number is above 2147483647, so it would come out negative if it were printed as a signed
    // 32-bit value. The test needs a machine where no group has this number.
    EXPECT_EQ(GroupName(3999999999u), "3999999999");
}

}  // namespace
}  // namespace vekmount
