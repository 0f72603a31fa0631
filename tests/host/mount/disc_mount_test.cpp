#include "mount/disc_mount.h"

#include "host/media/media_test_support.h"
#include "media/export.h"
#include "media/media_error.h"
#include "media/output_lock.h"
#include "mount/mount_error.h"
#include "mount_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace vekmount {
namespace {

using vekmedia::MediaError;
using vekmedia::test::Bytes;
using vekmedia::test::ReadFile;
using vekmedia::test::SmallDisc;
using test::MountGuard;
using test::MountedOn;
using test::ServedDiscProcess;

constexpr uint64_t S = vekmedia::kSectorSize;

template <typename Error>
std::string FailureText(const std::function<void()>& call, typename Error::Kind expected) {
    try {
        call();
    } catch (const Error& error) {
        EXPECT_EQ(error.GetKind(), expected) << error.what();
        return error.what();
    }
    ADD_FAILURE() << "no failure";
    return {};
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The small disc of the media tests, saved as a build saves it, with an empty
// folder to mount it on and its exported image beside.
class DiscMountTest : public testing::Test {
protected:
    void SetUp() override {
        vekmedia::SaveRegistration(disc.registration, vekmedia::RegistrationPath(disc.out));
        std::filesystem::create_directories(mountPoint);
    }

    std::string Export() {
        const std::string image = disc.dir / "exported.iso";
        vekmedia::ExportImage(disc.registration, image);
        return image;
    }

    SmallDisc disc;
    std::string mountPoint = disc.dir / "mnt";
    Bytes expected = vekmedia::test::ExpectedImage(disc.registration);
};

class ServedDiscTest : public DiscMountTest {
protected:
    void SetUp() override {
        SKIP_WITHOUT_FUSE();
        DiscMountTest::SetUp();
        guard.emplace(mountPoint);
    }
    void TearDown() override { guard.reset(); }

    std::string Image(const std::string& name = kDefaultImageName) const { return mountPoint + "/" + name; }

    std::optional<MountGuard> guard;
};

class ServedImageNameTest : public ServedDiscTest, public testing::WithParamInterface<std::string> {};

TEST_P(ServedImageNameTest, TheOneFileIsTheExportedImageByteForByte) {
    MountOptions options;
    options.imageName = GetParam();
    ServedDiscProcess server(disc.out, mountPoint, options);
    ASSERT_TRUE(server.Ready()) << server.Error();
    ASSERT_TRUE(MountedOn(mountPoint));

    EXPECT_EQ(FolderEntries(mountPoint), std::vector<std::string>{GetParam()});
    struct stat folder {}, image {};
    ASSERT_EQ(::stat(mountPoint.c_str(), &folder), 0);
    ASSERT_EQ(::stat(Image(GetParam()).c_str(), &image), 0);
    EXPECT_EQ(folder.st_mode, S_IFDIR | 0555);
    EXPECT_EQ(image.st_mode, S_IFREG | 0444);
    EXPECT_EQ(static_cast<uint64_t>(image.st_size), 400 * S);
    struct statvfs volume {};
    ASSERT_EQ(::statvfs(mountPoint.c_str(), &volume), 0);
    EXPECT_TRUE(volume.f_flag & ST_RDONLY);
    EXPECT_EQ(volume.f_blocks * volume.f_frsize, 400 * S);

    EXPECT_EQ(test::RunProgram({"cmp", Export(), Image(GetParam())}), 0);
    EXPECT_EQ(ReadFile(Image(GetParam())), expected);
    // Only the named file is there.
    if (GetParam() != kDefaultImageName) {
        EXPECT_FALSE(std::filesystem::exists(Image()));
    }
}

INSTANTIATE_TEST_SUITE_P(Names, ServedImageNameTest,
                         testing::Values(std::string("disc.iso"), "a film, 2.iso"));

// The line of /proc/self/mountinfo for the topmost mount on a folder, with
// the options the kernel was given ("... - fuse.vekudfs OUT ro,user_id=0,...").
std::string MountInfoLine(const std::string& mountPoint) {
    const Bytes bytes = ReadFile("/proc/self/mountinfo");
    const std::string table(bytes.begin(), bytes.end());
    std::string found;
    size_t start = 0;
    while (start < table.size()) {
        size_t end = table.find('\n', start);
        if (end == std::string::npos)
            end = table.size();
        const std::string line = table.substr(start, end - start);
        if (Contains(line, " " + mountPoint + " "))
            found = line;
        start = end + 1;
    }
    return found;
}

// Shared, the image and its folder are as readable as the least readable
// file the disc is read from, and FUSE lets other users in.
TEST_F(ServedDiscTest, ASharedImageIsAsReadableAsItsLeastReadableFile) {
    try {
        CheckOthersMayBeLetIn(FuseEnvironment::Host());
    } catch (const MountError& error) {
        GTEST_SKIP() << error.what();
    }
    const std::string image = disc.out + "/udfs.bin";
    const std::string b = disc.src + "/b";
    const struct {
        const char* what;
        mode_t imageFile;
        mode_t sourceB;
        bool share;
        mode_t served;
        mode_t folder;
    } cases[] = {
        {"everything readable by everyone", 0644, 0644, true, 0444, 0555},
        {"a source readable by our group", 0644, 0640, true, 0440, 0550},
        {"a source of mode 0600", 0644, 0600, true, 0400, 0500},
        {"udfs.bin less readable than the sources", 0600, 0644, true, 0400, 0500},
        {"unshared, a source of mode 0600", 0644, 0600, false, 0444, 0555},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::chmod(image.c_str(), c.imageFile), 0);
        ASSERT_EQ(::chmod(b.c_str(), c.sourceB), 0);
        MountOptions options;
        options.share = c.share;
        ServedDiscProcess server(disc.out, mountPoint, options);
        ASSERT_TRUE(server.Ready()) << server.Error();
        struct stat folder {}, served {};
        ASSERT_EQ(::stat(mountPoint.c_str(), &folder), 0);
        ASSERT_EQ(::stat(Image().c_str(), &served), 0);
        EXPECT_EQ(folder.st_mode, S_IFDIR | c.folder) << std::oct << folder.st_mode;
        EXPECT_EQ(served.st_mode, S_IFREG | c.served) << std::oct << served.st_mode;
        EXPECT_EQ(served.st_gid, ::getegid());
        const std::string kernel = MountInfoLine(mountPoint);
        EXPECT_EQ(Contains(kernel, ",allow_other"), c.share) << kernel;
        EXPECT_TRUE(Contains(kernel, ",default_permissions")) << kernel;
        EXPECT_EQ(ReadFile(Image()), expected);
        UnmountDisc(mountPoint);
        ASSERT_TRUE(server.WaitForExit().has_value());
    }
}

// Reads through the page cache reach the server in page-sized pieces; direct
// reads reach it with the caller's own offsets and sizes, so every piece
// boundary falls inside some request.
TEST_F(ServedDiscTest, ReadsAtOddOffsetsAndSizesAcrossPiecesMatchTheImage) {
    ServedDiscProcess server(disc.out, mountPoint);
    ASSERT_TRUE(server.Ready()) << server.Error();

    struct Case {
        uint64_t offset;
        size_t length;
        const char* what;
    };
    const Case cases[] = {
        {15 * S + 2047, 3 * S + 2, "hole into the recognition piece and out"},
        {255 * S + 7, 50 * S, "anchor, hole, file-system piece, into the first source"},
        {281 * S + 100, 3 * S, "file-system piece with a zero block, into the hole after"},
        {299 * S + 2047, 2, "hole into source a"},
        {302 * S + 900, 1500, "the end of a's 5000 bytes and the zeros after, into b"},
        {303 * S - 1, S + 2, "a into b and out"},
        {309 * S + 5, 3 * S, "the empty file's two sectors"},
        {399 * S + 2000, 1000, "past the end of the disc: 48 bytes"},
        {400 * S, 10, "at the end: nothing"},
    };
    for (int flags : {O_RDONLY, O_RDONLY | O_DIRECT}) {
        const int fd = ::open(Image().c_str(), flags);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        for (const Case& c : cases) {
            Bytes got(c.length, '\x55');
            const ssize_t n = ::pread(fd, got.data(), c.length, static_cast<off_t>(c.offset));
            const uint64_t want =
                std::min<uint64_t>(c.length, expected.size() - std::min<uint64_t>(c.offset, expected.size()));
            ASSERT_EQ(n, static_cast<ssize_t>(want)) << c.what;
            EXPECT_TRUE(
                std::equal(got.begin(), got.begin() + n, expected.begin() + static_cast<ptrdiff_t>(c.offset)))
                << c.what << (flags & O_DIRECT ? " (direct)" : "");
        }
        // Reads under two pages are copied by the server, larger ones spliced from the files.
        for (const size_t step : {size_t(3001), size_t(37001)}) {
            for (uint64_t offset = 0; offset < expected.size(); offset += step) {
                Bytes got(step);
                const ssize_t n = ::pread(fd, got.data(), got.size(), static_cast<off_t>(offset));
                const size_t want = static_cast<size_t>(std::min<uint64_t>(step, expected.size() - offset));
                ASSERT_EQ(n, static_cast<ssize_t>(want)) << offset;
                ASSERT_TRUE(
                    std::equal(got.begin(), got.begin() + n, expected.begin() + static_cast<ptrdiff_t>(offset)))
                    << offset << " step " << step;
            }
        }
        ::close(fd);
    }
}

// The small disc with a large file after it: 48 MiB from sector 400, then 8 MiB of zeros.
class LargeServedDiscTest : public ServedDiscTest {
protected:
    static constexpr uint32_t kLargeSectors = 48 * 512;

    void SetUp() override {
        SKIP_WITHOUT_FUSE();
        vekmedia::test::WriteFile(disc.src + "/large", vekmedia::test::Pattern(kLargeSectors * S, 9));
        disc.registration.groups[1].pieces.push_back(vekmedia::test::SourcePiece(disc.src, "large", 400, kLargeSectors));
        disc.registration.discSectors = 400 + kLargeSectors + 8 * 512;
        expected = vekmedia::test::ExpectedImage(disc.registration);
        ServedDiscTest::SetUp();
    }

    // Which of the image's pages in [from, to) are in the page cache, by mapping the image.
    size_t CachedPages(int fd, uint64_t from, uint64_t to) const {
        void* mapped = ::mmap(nullptr, expected.size(), PROT_READ, MAP_SHARED, fd, 0);
        EXPECT_NE(mapped, MAP_FAILED) << std::strerror(errno);
        if (mapped == MAP_FAILED)
            return 0;
        std::vector<unsigned char> resident((expected.size() + 4095) / 4096);
        EXPECT_EQ(::mincore(mapped, expected.size(), resident.data()), 0) << std::strerror(errno);
        ::munmap(mapped, expected.size());
        size_t cached = 0;
        for (uint64_t page = from / 4096; page < to / 4096; ++page)
            cached += resident[page] & 1;
        return cached;
    }

    // Reads [0, to) in reads of 1 MiB, checking each against the image.
    void ReadInOrder(int fd, uint64_t to) const {
        Bytes got(1 << 20);
        for (uint64_t at = 0; at < to; at += got.size()) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(got.size(), to - at));
            ASSERT_EQ(::pread(fd, got.data(), want, static_cast<off_t>(at)), static_cast<ssize_t>(want)) << at;
            ASSERT_TRUE(std::equal(got.begin(), got.begin() + static_cast<ptrdiff_t>(want),
                                   expected.begin() + static_cast<ptrdiff_t>(at)))
                << "at " << at;
        }
    }
};

// A reader that reads in order finds the pages ahead of it made by the
// server; they hold the image's bytes, as does everything it reads.
TEST_F(LargeServedDiscTest, AReadInOrderFindsThePagesAheadFilledWithTheImage) {
    ServedDiscProcess server(disc.out, mountPoint);
    ASSERT_TRUE(server.Ready()) << server.Error();
    const int fd = ::open(Image().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ReadInOrder(fd, 8 << 20);
    // The kernel's own read-ahead reaches a few hundred KiB past the reads.
    const uint64_t from = 16 << 20, to = 32 << 20;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (CachedPages(fd, from, to) < (to - from) / 4096 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(CachedPages(fd, from, to), (to - from) / 4096);
    ReadInOrder(fd, expected.size());
    ::close(fd);
    // And once more from the page cache, and through a new descriptor.
    const int again = ::open(Image().c_str(), O_RDONLY);
    ASSERT_GE(again, 0);
    ReadInOrder(again, expected.size());
    ::close(again);
}

// Reads that bypass the page cache, or that do not follow each other, leave
// it alone: nothing is made that nobody reads.
TEST_F(LargeServedDiscTest, DirectAndScatteredReadsPutNothingAhead) {
    ServedDiscProcess server(disc.out, mountPoint);
    ASSERT_TRUE(server.Ready()) << server.Error();
    const int direct = ::open(Image().c_str(), O_RDONLY | O_DIRECT);
    ASSERT_GE(direct, 0) << std::strerror(errno);
    ReadInOrder(direct, 8 << 20);
    ::close(direct);
    const int fd = ::open(Image().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    Bytes got(S);
    for (uint64_t at = 40 << 20; at < (56 << 20); at += 2 << 20)
        ASSERT_EQ(::pread(fd, got.data(), got.size(), static_cast<off_t>(at)), static_cast<ssize_t>(S));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(CachedPages(fd, 0, 40 << 20), 0u);
    ::close(fd);
}

TEST_F(ServedDiscTest, EveryWayOfWritingIsRefused) {
    ServedDiscProcess server(disc.out, mountPoint);
    ASSERT_TRUE(server.Ready()) << server.Error();
    const std::string image = Image();
    const struct {
        const char* what;
        std::function<int()> call;
    } attempts[] = {
        {"open for writing", [&] { return ::open(image.c_str(), O_WRONLY); }},
        {"open for reading and writing", [&] { return ::open(image.c_str(), O_RDWR); }},
        {"open to truncate", [&] { return ::open(image.c_str(), O_RDONLY | O_TRUNC); }},
        {"create a file", [&] { return ::open((mountPoint + "/new").c_str(), O_WRONLY | O_CREAT, 0644); }},
        {"truncate", [&] { return ::truncate(image.c_str(), 0); }},
        {"remove", [&] { return ::unlink(image.c_str()); }},
        {"rename", [&] { return ::rename(image.c_str(), (mountPoint + "/other").c_str()); }},
        {"change the mode", [&] { return ::chmod(image.c_str(), 0666); }},
        {"make a folder", [&] { return ::mkdir((mountPoint + "/d").c_str(), 0755); }},
    };
    for (const auto& attempt : attempts) {
        errno = 0;
        const int result = attempt.call();
        EXPECT_EQ(result, -1) << attempt.what;
        EXPECT_EQ(errno, EROFS) << attempt.what << ": " << std::strerror(errno);
        if (result >= 0 && std::string(attempt.what).rfind("open", 0) == 0)
            ::close(result);
    }
    EXPECT_EQ(ReadFile(image), expected);
}

TEST_F(ServedDiscTest, ASecondMountOnTheBusyMountPointFailsAndTheFirstServesOn) {
    ServedDiscProcess server(disc.out, mountPoint);
    ASSERT_TRUE(server.Ready()) << server.Error();

    const std::string text =
        FailureText<MountError>([&] { DiscMount second(disc.out, mountPoint); }, MountError::Kind::Busy);
    EXPECT_TRUE(Contains(text, "'" + mountPoint + "' is busy: a disc is already mounted there")) << text;
    // Also through a path that names the same folder another way.
    FailureText<MountError>([&] { DiscMount second(disc.out, mountPoint + "/../mnt/"); },
                            MountError::Kind::Busy);
    ServedDiscProcess third(disc.out, mountPoint);
    EXPECT_FALSE(third.Ready());
    EXPECT_TRUE(Contains(third.Error(), "is busy")) << third.Error();
    EXPECT_EQ(WIFEXITED(third.WaitForExit().value_or(0)) ? 1 : 0, 1);

    EXPECT_EQ(ReadFile(Image()), expected);
}

// Unmounting through umount2 (root) and through fusermount3 (everyone else).
class UnmountTest : public ServedDiscTest, public testing::WithParamInterface<bool> {
protected:
    FuseEnvironment Environment() const {
        FuseEnvironment environment = FuseEnvironment::Host();
        environment.privileged = GetParam();
        return environment;
    }
};

TEST_P(UnmountTest, UnmountEndsTheServerAndRefusesWhatIsNotAMountedDisc) {
    if (GetParam() && ::geteuid() != 0)
        GTEST_SKIP() << "unmounting with umount2 needs root";
    ServedDiscProcess server(disc.out, mountPoint);
    ASSERT_TRUE(server.Ready()) << server.Error();

    // In use: refused, and still served.
    {
        const int fd = ::open(Image().c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        const std::string text =
            FailureText<MountError>([&] { UnmountDisc(mountPoint, Environment()); }, MountError::Kind::Busy);
        EXPECT_TRUE(Contains(text, "is in use")) << text;
        char byte = 0;
        EXPECT_EQ(::pread(fd, &byte, 1, 16 * S), 1);
        ::close(fd);
    }

    UnmountDisc(mountPoint + "/", Environment());
    EXPECT_FALSE(MountedOn(mountPoint));
    std::optional<int> status = server.WaitForExit();
    ASSERT_TRUE(status.has_value()) << "the server did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;

    std::string text = FailureText<MountError>([&] { UnmountDisc(mountPoint, Environment()); },
                                               MountError::Kind::NotMounted);
    EXPECT_EQ(text, "nothing is mounted on '" + mountPoint + "'");
    // Mountable again after the unmount.
    ServedDiscProcess again(disc.out, mountPoint);
    EXPECT_TRUE(again.Ready()) << again.Error();
}

INSTANTIATE_TEST_SUITE_P(Ways, UnmountTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Umount2" : "Fusermount3";
                         });

TEST_F(ServedDiscTest, UnmountLeavesOtherFileSystemsAlone) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    ASSERT_EQ(::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
    for (bool privileged : {true, false}) {
        FuseEnvironment environment = FuseEnvironment::Host();
        environment.privileged = privileged;
        const std::string text =
            FailureText<MountError>([&] { UnmountDisc(mountPoint, environment); }, MountError::Kind::NotOurs);
        EXPECT_TRUE(Contains(text, "holds a tmpfs file system, not a mounted disc; it was left mounted"))
            << text;
        EXPECT_TRUE(MountedOn(mountPoint));
    }
    // A mount point with a tmpfs on it is busy for a disc.
    const std::string text =
        FailureText<MountError>([&] { DiscMount mount(disc.out, mountPoint); }, MountError::Kind::Busy);
    EXPECT_TRUE(Contains(text, "is busy: a tmpfs file system")) << text;
}

// A foreground server ends at SIGTERM and unmounts, also when the signal
// comes between the mount and the serving: it is handled from the mount on.
TEST_F(ServedDiscTest, ATerminatedForegroundServerUnmounts) {
    for (const bool beforeServing : {false, true}) {
        SCOPED_TRACE(beforeServing ? "before serving" : "while serving");
        MountOptions options;
        options.handleSignals = true;
        ServedDiscProcess server(disc.out, mountPoint, options, beforeServing);
        ASSERT_TRUE(server.Ready()) << server.Error();
        if (!beforeServing) {
            ASSERT_EQ(ReadFile(Image()), expected);  // serving by now
        }
        ASSERT_EQ(::kill(server.Pid(), SIGTERM), 0);
        server.Release();
        std::optional<int> status = server.WaitForExit();
        ASSERT_TRUE(status.has_value()) << "the server did not end";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        ASSERT_FALSE(MountedOn(mountPoint));
    }
}

TEST_F(ServedDiscTest, AStoppedServerLeavesABusyMountPointThatUnmountClears) {
    ServedDiscProcess server(disc.out, mountPoint);
    ASSERT_TRUE(server.Ready()) << server.Error();
    ASSERT_EQ(::kill(server.Pid(), SIGKILL), 0);
    ASSERT_TRUE(server.WaitForExit().has_value());
    ASSERT_TRUE(MountedOn(mountPoint));

    const std::string text =
        FailureText<MountError>([&] { DiscMount again(disc.out, mountPoint); }, MountError::Kind::Busy);
    EXPECT_TRUE(Contains(text, "a file system that has stopped is still mounted there")) << text;
    UnmountDisc(mountPoint);
    EXPECT_FALSE(MountedOn(mountPoint));
    ServedDiscProcess again(disc.out, mountPoint);
    EXPECT_TRUE(again.Ready()) << again.Error();
}

TEST_F(ServedDiscTest, InTheBackgroundTheMountIsInPlaceWhenTheCallerReturns) {
    std::optional<int> status = test::MountInTheBackground(disc.out, mountPoint);
    ASSERT_TRUE(status.has_value()) << "the mount did not return";
    ASSERT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    ASSERT_TRUE(MountedOn(mountPoint));
    EXPECT_EQ(ReadFile(Image()), expected);

    // The server, adopted by this process, ends with the unmount.
    const std::vector<pid_t> servers = test::ChildProcesses();
    ASSERT_EQ(servers.size(), 1u);
    UnmountDisc(mountPoint);
    std::optional<int> served = test::WaitForChild(servers[0], std::chrono::seconds(20));
    ASSERT_TRUE(served.has_value()) << "the background server did not end";
    EXPECT_TRUE(WIFEXITED(*served) && WEXITSTATUS(*served) == 0) << *served;
}

// The server in the background holds the output folder's lock it inherited:
// a build into the folder is refused, naming the mount, until the unmount.
TEST_F(ServedDiscTest, ABuildIntoTheFolderIsRefusedWhileTheDiscIsServed) {
    std::optional<int> status = test::MountInTheBackground(disc.out, mountPoint);
    ASSERT_TRUE(status.has_value() && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    const std::vector<pid_t> servers = test::ChildProcesses();
    ASSERT_EQ(servers.size(), 1u);

    const std::string text = FailureText<MediaError>([&] { vekmedia::OutputLock build(disc.out); },
                                                     MediaError::Kind::Busy);
    const std::string served = std::filesystem::canonical(mountPoint).string();
    EXPECT_TRUE(Contains(text, "'" + disc.out + "' is in use: its disc is mounted on '" + served +
                                   "' by vekudfs mount (process " + std::to_string(servers[0]) + ")"))
        << text;
    // Readers go on together: an export of the served disc may lock the folder too.
    EXPECT_NO_THROW(vekmedia::OutputLock(disc.out, vekmedia::OutputLock::Mode::Shared));

    UnmountDisc(mountPoint);
    ASSERT_TRUE(test::WaitForChild(servers[0], std::chrono::seconds(20)).has_value());
    EXPECT_NO_THROW(vekmedia::OutputLock build(disc.out));
}

TEST_F(ServedDiscTest, AReadOfASourceGoneSinceMountingFailsAndTheRestReads) {
    ServedDiscProcess server(disc.out, mountPoint);
    ASSERT_TRUE(server.Ready()) << server.Error();
    std::filesystem::remove(disc.src + "/b");
    const int fd = ::open(Image().c_str(), O_RDONLY | O_DIRECT);
    ASSERT_GE(fd, 0);
    Bytes got(S);
    errno = 0;
    EXPECT_EQ(::pread(fd, got.data(), S, 303 * S), -1);
    EXPECT_EQ(errno, EIO);
    ASSERT_EQ(::pread(fd, got.data(), S, 300 * S), static_cast<ssize_t>(S));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin() + 300 * S));
    ::close(fd);
}

// A host file changed after mounting, while the server holds it open: the
// reads of its sectors fail, small (copied) and large (spliced) ones alike,
// and the rest of the disc reads on.
struct ChangeAfterMounting {
    const char* what;
    uint64_t sector;  // one of the changed file's sectors
    std::function<void(const SmallDisc&)> change;
    friend void PrintTo(const ChangeAfterMounting& c, std::ostream* out) { *out << c.what; }
};

class ChangedAfterMountingTest : public ServedDiscTest, public testing::WithParamInterface<ChangeAfterMounting> {};

TEST_P(ChangedAfterMountingTest, ReadsOfTheChangedFileFailAndTheRestReads) {
    ServedDiscProcess server(disc.out, mountPoint);
    ASSERT_TRUE(server.Ready()) << server.Error();
    const int fd = ::open(Image().c_str(), O_RDONLY | O_DIRECT);
    ASSERT_GE(fd, 0);
    // Every file opened by the server before the change.
    Bytes whole(expected.size());
    ASSERT_EQ(::pread(fd, whole.data(), whole.size(), 0), static_cast<ssize_t>(whole.size()));
    ASSERT_EQ(whole, expected);

    GetParam().change(disc);
    for (const size_t length : {size_t(S), size_t(32 * S)}) {
        Bytes got(length);
        const off_t at = static_cast<off_t>(GetParam().sector * S - (length > S ? 8 * S : 0));
        errno = 0;
        EXPECT_EQ(::pread(fd, got.data(), length, at), -1) << GetParam().what << ", " << length << " bytes";
        EXPECT_EQ(errno, EIO) << GetParam().what;
    }
    // Sectors 320 to 383 are zeros, no file's.
    Bytes got(64 * S);
    ASSERT_EQ(::pread(fd, got.data(), got.size(), 320 * S), static_cast<ssize_t>(got.size()));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin() + 320 * S));
    ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedAfterMountingTest,
    testing::Values(
        ChangeAfterMounting{"rewritten in place, same size", 300,
                            [](const SmallDisc& d) {
                                const int out = ::open((d.src + "/a").c_str(), O_WRONLY);
                                ASSERT_EQ(::pwrite(out, "X", 1, 10), 1);
                                ::close(out);
                            }},
        ChangeAfterMounting{"grown", 303,
                            [](const SmallDisc& d) {
                                vekmedia::test::WriteFile(d.src + "/b", vekmedia::test::Pattern(2049, 7));
                            }},
        ChangeAfterMounting{"cut short", 301,
                            [](const SmallDisc& d) { std::filesystem::resize_file(d.src + "/a", 100); }},
        ChangeAfterMounting{"deleted while open", 303,
                            [](const SmallDisc& d) { std::filesystem::remove(d.src + "/b"); }},
        ChangeAfterMounting{"replaced by a rename", 303,
                            [](const SmallDisc& d) {
                                vekmedia::test::WriteFile(d.src + "/new", vekmedia::test::Pattern(2048, 7));
                                std::filesystem::rename(d.src + "/new", d.src + "/b");
                            }},
        ChangeAfterMounting{"udfs.bin rewritten", 16,
                            [](const SmallDisc& d) {
                                const std::string image = d.out + "/udfs.bin";
                                vekmedia::test::WriteFile(image, ReadFile(image));
                            }}),
    [](const testing::TestParamInfo<ChangeAfterMounting>& info) { return "Case" + std::to_string(info.index); });

// The refusals come before anything is mounted, so they need no FUSE.
TEST_F(DiscMountTest, ChangedSourcesRefuseTheMountNamingEachOne) {
    vekmedia::test::WriteFile(disc.src + "/a", vekmedia::test::Pattern(5001, 6));
    std::filesystem::remove(disc.src + "/b");
    const std::string text = FailureText<MediaError>([&] { DiscMount mount(disc.out, mountPoint); },
                                                     MediaError::Kind::SourcesChanged);
    EXPECT_TRUE(Contains(text, "'" + disc.src + "/a': size was 5000 bytes, now 5001")) << text;
    EXPECT_TRUE(Contains(text, "'" + disc.src + "/b': missing")) << text;
    EXPECT_FALSE(MountedOn(mountPoint));
}

TEST_F(DiscMountTest, ABuildWritingIntoTheFolderRefusesTheMount) {
    vekmedia::OutputLock build(disc.out);
    const std::string text = FailureText<MediaError>([&] { DiscMount mount(disc.out, mountPoint); },
                                                     MediaError::Kind::Busy);
    EXPECT_TRUE(Contains(text, "another build (process " + std::to_string(::getpid()) + ")")) << text;
    EXPECT_FALSE(MountedOn(mountPoint));
}

TEST_F(DiscMountTest, BadArgumentsAreRefusedBeforeMounting) {
    vekmedia::test::WriteFile(disc.dir / "file", {});
    const struct {
        std::string outputDir;
        std::string mountPoint;
        std::string imageName;
        std::string says;
    } cases[] = {
        {disc.out, mountPoint, "a/b", "the image name 'a/b' is not a file name"},
        {disc.out, mountPoint, "", "the image name '' is not a file name"},
        {disc.out, mountPoint, "..", "the image name '..' is not a file name"},
        {disc.src, mountPoint, "disc.iso", disc.src + "/udfs.map"},
        {disc.out, disc.dir / "none", "disc.iso",
         "the mount point '" + disc.dir.Path() + "/none' does not exist"},
        {disc.out, disc.dir / "none/deeper", "disc.iso", "cannot be reached"},
        {disc.out, disc.dir / "file", "disc.iso",
         "the mount point '" + disc.dir.Path() + "/file' is not a folder"},
    };
    for (const auto& c : cases) {
        MountOptions options;
        options.imageName = c.imageName;
        try {
            DiscMount mount(c.outputDir, c.mountPoint, options);
            ADD_FAILURE() << "mounted: " << c.says;
        } catch (const std::exception& error) {
            EXPECT_TRUE(Contains(error.what(), c.says)) << error.what();
        }
    }
    EXPECT_FALSE(MountedOn(mountPoint));
}

// A mount point that would hide a file the server reads, or anything else, is
// refused before anything is mounted (so this needs no FUSE).
TEST_F(DiscMountTest, AMountPointThatWouldHideSomethingIsRefused) {
    // "b" is read through a link from a folder outside the sources.
    const std::string outer = disc.dir / "outer";
    std::filesystem::create_directories(outer + "/linked");
    std::filesystem::rename(disc.src + "/b", outer + "/linked/b");
    std::filesystem::create_symlink(outer + "/linked/b", disc.src + "/b");
    std::filesystem::create_directories(disc.dir / "full");
    vekmedia::test::WriteFile(disc.dir / "full/one", {});
    vekmedia::test::WriteFile(disc.dir / "full/two", {});
    const std::string shown = "the mount point '";
    const struct {
        std::string mountPoint;
        std::string says;
    } cases[] = {
        {disc.out, shown + disc.out + "' is the disc's output folder: the image would hide udfs.bin"},
        {disc.dir.Path(), shown + disc.dir.Path() + "' holds the disc's output folder '" + disc.out + "'"},
        {disc.src, shown + disc.src + "' is the folder of '" + disc.src + "/a', a file the disc is read from"},
        {outer + "/linked", shown + outer + "/linked' is the folder of '" + disc.src + "/b', a file the disc"},
        {outer, shown + outer + "' holds '" + disc.src + "/b', a file the disc is read from"},
        {disc.dir / "full", shown + disc.dir.Path() + "/full' is not empty: it holds '"},
    };
    for (const auto& c : cases) {
        const std::string text = FailureText<MountError>([&] { DiscMount mount(disc.out, c.mountPoint); },
                                                         MountError::Kind::BadMountPoint);
        EXPECT_TRUE(Contains(text, c.says)) << text;
        EXPECT_FALSE(MountedOn(c.mountPoint));
    }
    const std::string full = FailureText<MountError>([&] { DiscMount mount(disc.out, disc.dir / "full"); },
                                                     MountError::Kind::BadMountPoint);
    EXPECT_TRUE(Contains(full, "' and 1 more, which the image would hide; mount the disc on an empty folder"))
        << full;
}

// A user whom FUSE does not let share a mount hears so before anything is mounted.
TEST_F(DiscMountTest, SharingIsRefusedWhereFuseDoesNotAllowItForTheUser) {
    MountOptions options;
    options.share = true;
    options.fuse = {"/dev/null", "/bin/sh", false, disc.dir / "fuse.conf"};
    vekmedia::test::WriteFile(disc.dir / "fuse.conf", {'#', '\n'});
    const std::string text =
        FailureText<MountError>([&] { DiscMount mount(disc.out, mountPoint, options); },
                                MountError::Kind::NotAllowed);
    EXPECT_EQ(text.rfind("cannot share the disc with other users: ", 0), 0u) << text;
    EXPECT_TRUE(Contains(text, "add that line to '" + disc.dir.Path() +
                                   "/fuse.conf' (as root), or mount as root"))
        << text;
    EXPECT_FALSE(MountedOn(mountPoint));
}

TEST_F(DiscMountTest, WithoutFuseTheMountIsRefusedWithTheReason) {
    MountOptions options;
    options.fuse.device = disc.dir / "no-fuse";
    const std::string text =
        FailureText<MountError>([&] { DiscMount mount(disc.out, mountPoint, options); },
                                MountError::Kind::FuseUnavailable);
    EXPECT_EQ(text.rfind("FUSE is not available: '" + disc.dir.Path() + "/no-fuse' is missing", 0), 0u)
        << text;
}

}  // namespace
}  // namespace vekmount
