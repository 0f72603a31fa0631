/*
 * Exercises the checks that come before a mount: reading the mount table, bringing a path to the
 * form that table uses, and refusing a mount point, FUSE setup or sharing request that cannot
 * work. FindMount compares paths as plain text, so a path has to go through ResolveMountPoint
 * before it is looked up or checked. The FUSE checks take their device, helper program, root flag
 * and configuration path from a FuseEnvironment, which lets the tests put temporary files in place
 * of the system's own. Refusals arrive as MountError, and KindOf turns them into values to
 * compare.
 */
#include "mount/mount_point.h"

#include "host/media/media_test_support.h"
#include "mount/mount_error.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

namespace vekmount {
namespace {

using vekmedia::test::TempDir;

// Runs the call and gives the kind of the MountError it throws, storing the message in text if
// asked. A call that throws nothing is recorded as a test failure and leaves text untouched; an
// exception of another type passes through to the test framework.
MountError::Kind KindOf(const std::function<void()>& call, std::string* text = nullptr) {
    try {
        call();
    } catch (const MountError& error) {
        if (text != nullptr)
            *text = error.what();
        return error.GetKind();
    }
    ADD_FAILURE() << "no failure";
    return MountError::Kind::Failed;
}

TEST(MountInfoTest, FieldsAreTakenAroundTheSeparatorAndUnescaped) {
    // The doubled backslashes put a single one into the table, so the parser sees the four
    // characters \040. The digits are octal: 040 is 32, a space, 011 is a tab and 134 is the
    // backslash itself.
    const std::string table =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        // No optional fields before the separator.
        "50 22 0:44 / /tmp/a\\040b ro,nosuid - fuse.vekudfs /home/x/out\\011tab ro,user_id=0\n"
        // Several optional fields; a backslash in the path.
        "51 22 0:45 / /mnt/back\\134slash rw shared:7 master:2 - tmpfs tmpfs rw\n"
        "garbage\n"
        "52 22 0:46 / /no/separator rw shared:8\n"
        "\n"
        // An escape cut short by the end of the field is kept as it is.
        "53 22 0:47 / /mnt/x\\04 rw - tmpfs none rw\n";
    const std::vector<MountEntry> entries = ParseMountInfo(table);
    // Seven lines give four entries: the garbage, the line without a separator and the empty line
    // are skipped without failing the whole parse.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].mountPoint, "/");
    EXPECT_EQ(entries[0].fileSystemType, "ext4");
    EXPECT_EQ(entries[0].source, "/dev/sda1");
    EXPECT_EQ(entries[1].device, "0:44");
    EXPECT_EQ(entries[1].mountPoint, "/tmp/a b");
    EXPECT_EQ(entries[1].fileSystemType, kMountType);
    EXPECT_EQ(entries[1].source, "/home/x/out\ttab");
    EXPECT_EQ(entries[2].mountPoint, "/mnt/back\\slash");
    EXPECT_EQ(entries[2].fileSystemType, "tmpfs");
    EXPECT_EQ(entries[3].mountPoint, "/mnt/x\\04");
}

TEST(MountInfoTest, TheTopmostMountOnAPathIsFound) {
    const std::vector<MountEntry> table = ParseMountInfo(
        "1 0 0:1 / / rw - ext4 a rw\n"
        "2 1 0:2 / /m rw - tmpfs first rw\n"
        "3 2 0:3 / /m rw - fuse.vekudfs second rw\n"
        "4 1 0:4 / /m/inner rw - tmpfs inner rw\n");
    ASSERT_TRUE(FindMount(table, "/m").has_value());
    // Row 3 names row 2 as its parent, so it was mounted over it and hides it; the lookup must
    // give the one that is visible.
    EXPECT_EQ(FindMount(table, "/m")->source, "second");
    // The path must match whole and exactly. A trailing slash finds nothing, which is why
    // ResolveMountPoint strips it, and /mi is not taken for the start of /m/inner.
    EXPECT_FALSE(FindMount(table, "/m/").has_value());
    EXPECT_FALSE(FindMount(table, "/mi").has_value());
}

TEST(MountInfoTest, ThisProcessesTableHoldsTheRoot) {
    EXPECT_TRUE(FindMount(ReadMountTable(), "/").has_value());
}

class MountPointTest : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "real/mnt");
        std::filesystem::create_symlink(dir / "real", dir / "link");
        std::filesystem::create_symlink(dir / "real/mnt", dir / "mntlink");
        vekmedia::test::WriteFile(dir / "file", {});
    }
    TempDir dir;
};

TEST_F(MountPointTest, PathsResolveToTheFormTheMountTableShows) {
    // The temporary folder may itself lie behind a symbolic link, so the expected paths are built
    // from its canonical form, not from dir.
    const std::string real = std::filesystem::canonical(dir.Path()).string();
    const struct {
        std::string given;
        std::string resolved;
    } cases[] = {
        {dir / "real/mnt", real + "/real/mnt"},
        {dir / "real/mnt///", real + "/real/mnt"},
        {dir / "link/mnt", real + "/real/mnt"},
        {dir / "mntlink", real + "/real/mnt"},
        {dir / "real/mnt/..", real + "/real"},
        {dir / "real/mnt/.", real + "/real/mnt"},
        // A missing last name is kept, for a stopped file system answers no stat.
        {dir / "real/absent", real + "/real/absent"},
        {"/", "/"},
        {"///", "/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveMountPoint(c.given), c.resolved) << c.given;

    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow. EXPECT_EQ carries on after a mismatch, so the restoring line is still reached.
    const std::string previous = std::filesystem::current_path().string();
    std::filesystem::current_path(dir / "real");
    EXPECT_EQ(ResolveMountPoint("mnt"), real + "/real/mnt");
    std::filesystem::current_path(previous);

    std::string text;
    // Only the last name may be missing. When the folder above it is absent there is nothing to
    // resolve against, and the message shows the path as the caller gave it.
    EXPECT_EQ(KindOf([&] { ResolveMountPoint(dir / "absent/mnt"); }, &text), MountError::Kind::BadMountPoint);
    EXPECT_EQ(text, "the mount point '" + dir.Path() + "/absent/mnt' cannot be reached: its folder '" +
                        dir.Path() + "/absent': No such file or directory");
    EXPECT_EQ(KindOf([&] { ResolveMountPoint(""); }), MountError::Kind::BadMountPoint);
}

TEST_F(MountPointTest, OnlyAnExistingFolderWithNothingMountedOnItIsAccepted) {
    const std::string real = std::filesystem::canonical(dir.Path()).string();
    // Acceptance is silent: a refusal would throw, and the uncaught exception would fail the test.
    CheckMountPoint(real + "/real/mnt");

    std::string text;
    EXPECT_EQ(KindOf([&] { CheckMountPoint(real + "/absent"); }, &text), MountError::Kind::BadMountPoint);
    EXPECT_EQ(text, "the mount point '" + real + "/absent' does not exist; make the folder first");
    EXPECT_EQ(KindOf([&] { CheckMountPoint(real + "/file"); }, &text), MountError::Kind::BadMountPoint);
    EXPECT_EQ(text, "the mount point '" + real + "/file' is not a folder");
    // /proc exists and is a folder, so it passes the first two checks and is refused only for what
    // is mounted on it, hence Busy and not BadMountPoint.
    EXPECT_EQ(KindOf([&] { CheckMountPoint("/proc"); }, &text), MountError::Kind::Busy);
    EXPECT_EQ(text,
              "the mount point '/proc' is busy: a proc file system ('proc') is mounted there; unmount it or "
              "choose another folder");
}

TEST_F(MountPointTest, FuseIsUnavailableWithoutItsDeviceOrWithoutFusermountForUsers) {
    const std::string missing = dir / "fuse";
    const std::string file = dir / "file";
    const struct {
        FuseEnvironment environment;
        std::string says;
    } cases[] = {
        {{missing, "fusermount3", true},
         "FUSE is not available: '" + missing + "' is missing; load the fuse kernel"},
        {{file, "fusermount3", true}, "FUSE is not available: '" + file + "' is not a character device"},
        {{"/dev/null", dir / "no-fusermount3", false},
         "FUSE is not available: " + dir.Path() + "/no-fusermount3 is not installed (Debian package fuse3)"},
    };
    // Each case gets one step further than a missing device: a plain file fails the device type
    // check, and /dev/null passes as a character device, so the absent helper is what stops a user
    // who is not root.
    for (const auto& c : cases) {
        std::string text;
        EXPECT_EQ(KindOf([&] { CheckFuseAvailable(c.environment); }, &text),
                  MountError::Kind::FuseUnavailable);
        // Searching backwards from position 0 can match only at the start, so this compares the
        // beginning of the message and leaves its ending free.
        EXPECT_EQ(text.rfind(c.says, 0), 0u) << text;
    }
    // Root mounts and unmounts without fusermount3.
    CheckFuseAvailable({"/dev/null", dir / "no-fusermount3", true});
}

TEST_F(MountPointTest, UsersLetOthersInOnlyWhereTheFuseConfigurationAllowsIt) {
    const std::string config = dir / "fuse.conf";
    const std::string says = "cannot share the disc with other users: FUSE lets a user other than root do so "
                             "(allow_other) only when '" + config + "' has the line 'user_allow_other'; ";
    const std::string add = "add that line to '" + config + "' (as root), or mount as root";
    const struct {
        const char* what;
        std::optional<std::string> text;  // none: no such file
        std::string refusal;              // empty: allowed
    } cases[] = {
        {"the line", "user_allow_other\n", ""},
        {"among others, with blanks and a comment", "mount_max = 10\n\t user_allow_other  # yes\n#x\n", ""},
        {"the line after a comment", "# users\nuser_allow_other\n", ""},
        {"no file", std::nullopt,
         "there is no '" + config + "': make it, as root, with that one line, or mount as root"},
        {"an empty file", "", add},
        {"Debian's file as installed",
         "# user_allow_other - allows users\n#user_allow_other\n\n#mount_max = 1000\n", add},
        {"another word", "user_allow_others\nallow_other\nuser_allow_other=1\n", add},
        {"the line without its newline", "mount_max = 10\nuser_allow_other",
         "its last line 'user_allow_other' has no newline at its end and so does not count: end it with one "
         "(as root), or mount as root"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one folder, so the previous file must go first; otherwise the case
        // without text would still find a configuration.
        std::filesystem::remove(config);
        if (c.text)
            vekmedia::test::WriteFile(config, vekmedia::test::Bytes(c.text->begin(), c.text->end()));
        FuseEnvironment user{"/dev/fuse", "fusermount3", false, config};
        std::string text;
        if (c.refusal.empty()) {
            EXPECT_NO_THROW(CheckOthersMayBeLetIn(user));
        } else {
            EXPECT_EQ(KindOf([&] { CheckOthersMayBeLetIn(user); }, &text), MountError::Kind::NotAllowed);
            EXPECT_EQ(text, says + c.refusal);
        }
        // Root needs no permission.
        EXPECT_NO_THROW(CheckOthersMayBeLetIn({"/dev/fuse", "fusermount3", true, config}));
    }
    // A file that exists but cannot be read here is left to fusermount3, which can read it.
    std::filesystem::remove(config);
    // A folder under the configuration's name exists but cannot be read as a file, even when the
    // tests run as root, whom permission bits would not stop.
    std::filesystem::create_directories(config);
    EXPECT_NO_THROW(CheckOthersMayBeLetIn({"/dev/fuse", "fusermount3", false, config}));
}

TEST_F(MountPointTest, FusermountIsFoundInThePathOrWhereItIsNamed) {
    const std::string bin = dir / "bin";
    std::filesystem::create_directories(bin);
    vekmedia::test::WriteFile(bin + "/fm", {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'});
    vekmedia::test::WriteFile(bin + "/not-runnable", {});
    ::chmod((bin + "/fm").c_str(), 0755);
    // Copied into a string because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    const std::string previous = ::getenv("PATH") != nullptr ? ::getenv("PATH") : "";
    ::setenv("PATH", ("/nonexistent:" + bin).c_str(), 1);
    // The first folder in PATH does not exist and is passed over; the result is the full path from
    // the second.
    EXPECT_EQ(FindFusermount({"/dev/fuse", "fm", false}), bin + "/fm");
    EXPECT_EQ(FindFusermount({"/dev/fuse", "not-runnable", false}), "");
    EXPECT_EQ(FindFusermount({"/dev/fuse", "fusermount3", false}), "");
    ::setenv("PATH", previous.c_str(), 1);
    // With a slash in it the name is a path of its own and is found although its folder is no
    // longer in PATH.
    EXPECT_EQ(FindFusermount({"/dev/fuse", bin + "/fm", false}), bin + "/fm");
    EXPECT_EQ(FindFusermount({"/dev/fuse", bin + "/absent", false}), "");
}

}  // namespace
}  // namespace vekmount
