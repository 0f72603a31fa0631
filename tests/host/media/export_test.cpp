/*
 * Exports a small registered disc as one flat image and checks the image's bytes, holes and
 * permissions, the progress reports and what a failure leaves behind. The export is entered by
 * ExportImage with a path, by ExportOutputFolder with a saved registration, and by
 * ExportImageToStream with an open descriptor. A failed export to a regular file must leave no
 * partial image, so failure tests list the folder afterwards. Bytes sent to a stream cannot be
 * taken back, so there the error has to call the image incomplete. The progress callback lets a
 * test cancel the export or change a source at a chosen byte.
 */
#include "media/export.h"

#include "media/media_error.h"
#include "media_test_support.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

namespace vekmedia {
namespace {

using test::Bytes;
using test::ReadFile;
using test::SmallDisc;
using test::WriteFile;

constexpr uint64_t S = kSectorSize;

// Lists hidden files too, so that a leftover temporary shows up, and sorts the names because
// directory_iterator promises no order.
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Reads only the range asked for, since a test image can be over 4 GB long; a short read fails the
// test.
Bytes ReadAt(const std::string& path, uint64_t offset, size_t length) {
    Bytes bytes(length);
    int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::pread(fd, bytes.data(), length, static_cast<off_t>(offset)), static_cast<ssize_t>(length));
    ::close(fd);
    return bytes;
}

// Bytes allocated, not the file's length: st_blocks counts units of 512 bytes whatever the block
// size of the file system, and holes are not in it.
uint64_t DiskUsage(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return static_cast<uint64_t>(info.st_blocks) * 512;
}

// Runs the call and returns the kind of its MediaError, with the message in text if wanted. Any
// other exception passes through to the test framework. If nothing is thrown, ADD_FAILURE fails
// the test, so the InvalidArgument returned then cannot pass for an expected one.
MediaError::Kind FailureKind(const std::function<void()>& call, std::string* text = nullptr) {
    try {
        call();
    } catch (const MediaError& error) {
        if (text != nullptr)
            *text = error.what();
        return error.GetKind();
    }
    ADD_FAILURE() << "no failure";
    return MediaError::Kind::InvalidArgument;
}

// A small tmpfs mounted for one test (the tests run as root); skipped where mounting is refused.
class SmallFileSystem {
public:
    SmallFileSystem(const std::string& path, const char* size) : path_(path) {
        std::filesystem::create_directories(path);
        std::string options = std::string("size=") + size;
        if (::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0)
            mounted_ = true;
        else
            refusal_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    }
    // MNT_DETACH unmounts even while a file in it is still open. The object is a local of the test
    // and so goes before the fixture removes the folder that holds the mount point.
    ~SmallFileSystem() {
        if (mounted_)
            ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    const std::string& Refusal() const { return refusal_; }

private:
    std::string path_;
    bool mounted_ = false;
    std::string refusal_;
};

class ExportTest : public testing::Test {
protected:
    SmallDisc disc;
    std::string image = disc.dir / "disc.iso";
};

TEST_F(ExportTest, FlatImageIsByteExactWithProgressFromZeroToTotal) {
    std::vector<std::pair<uint64_t, uint64_t>> reports;
    ExportOptions options;
    options.progress = [&](uint64_t done, uint64_t total) { reports.emplace_back(done, total); };
    ExportImage(disc.registration, image, options);

    EXPECT_EQ(ReadFile(image), test::ExpectedImage(disc.registration));
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front(), std::make_pair(uint64_t{0}, 400 * S));
    EXPECT_EQ(reports.back(), std::make_pair(400 * S, 400 * S));
    for (size_t i = 1; i < reports.size(); ++i)
        EXPECT_LE(reports[i - 1].first, reports[i].first);
    // Only the image is left: no temporary file beside it.
    EXPECT_EQ(FolderEntries(disc.dir.Path()), (std::vector<std::string>{"disc.iso", "out", "src"}));
}

TEST_F(ExportTest, UncoveredSectorsZeroBlocksAndSourceHolesStayHoles) {
    // A single-layer disc, nearly empty; a file-system piece of 2000 sectors of
    // written zeros but its first two; a 64 MiB source that is one hole and 4 KiB of data.
    Registration registration = disc.registration;
    // 2295104 sectors are 4700372992 bytes, beyond the 4294967296 that 32 bits can count, so the
    // export's offsets have to be 64 bits wide.
    registration.discSectors = 2295104;
    Bytes fileSystem(2000 * S, 0);
    Bytes head = test::Pattern(2 * S, 9);
    std::copy(head.begin(), head.end(), fileSystem.begin());
    // The zeros are written and not skipped, so the export has to find them by looking at the data
    // and not by asking the file system for holes.
    WriteFile(disc.out + "/fs.bin", fileSystem);
    registration.groups[0].pieces.push_back(test::ImagePiece(1000, 2000, 0));
    registration.groups[0].pieces.back().fileName = "fs.bin";
    {
        int fd = ::open((disc.src + "/sparse").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        Bytes data = test::Pattern(4096, 10);
        ASSERT_EQ(::pwrite(fd, data.data(), data.size(), 64 << 20), 4096);
        ::close(fd);
    }
    // 67108864 / 2048 = 32768 sectors of hole and 2 more for the 4096 bytes. The piece is made
    // once the file is complete, as it carries the file's size and time.
    registration.groups[1].pieces.push_back(test::SourcePiece(disc.src, "sparse", 10000, (64 << 20) / S + 2));
    ExportImage(registration, image);

    struct stat info {};
    ASSERT_EQ(::stat(image.c_str(), &info), 0);
    EXPECT_EQ(static_cast<uint64_t>(info.st_size), 2295104 * S);
    // The 1998 zero sectors of fs.bin alone would take almost 4 MB if they were written, so a
    // limit of 1 MiB separates the two outcomes.
    EXPECT_LT(DiskUsage(image), 1u << 20) << "the image is not sparse";
    // Spot checks: the data are there.
    EXPECT_EQ(ReadAt(image, 1000 * S, head.size()), head);
    EXPECT_EQ(ReadAt(image, 10000 * S + (64 << 20), 4096), test::Pattern(4096, 10));
    EXPECT_EQ(ReadAt(image, 0, 400 * S), test::ExpectedImage(disc.registration));
}

// The small disc with 2,000 more source files of 0 to 4,000 bytes, two
// sectors each: enough for the export to share the copying among threads.
class ManyFilesExportTest : public ExportTest {
protected:
    static constexpr unsigned kFiles = 2000;
    Registration registration = disc.registration;

    // File i gets i * 37 % 4001 bytes: 0 for f0, 3996 for f108, 32 for f109, always within the
    // 4096 of its two sectors. f0 starts at sector 400, right after the small disc, and f1999 ends
    // at 4399.
    void SetUp() override {
        std::string many = disc.dir / "many";
        std::filesystem::create_directories(many);
        Group group{many, {}};
        for (unsigned i = 0; i < kFiles; ++i) {
            std::string name = "f" + std::to_string(i);
            WriteFile(many + "/" + name, test::Pattern(i * 37 % 4001, i + 10));
            group.pieces.push_back(test::SourcePiece(many, name, 400 + 2 * i, 2));
        }
        registration.groups.push_back(group);
        registration.discSectors = 400 + 2 * kFiles + 1;
        // The end anchor moves from sector 399 to the new last sector, 4400 of a disc of 4401; its
        // data stay at block 257 of udfs.bin.
        registration.groups[0].pieces.back() = test::ImagePiece(registration.discSectors - 1, 1, 257 * S);
    }
};

TEST_F(ManyFilesExportTest, EveryFileLandsInPlaceWithProgressFromZeroToTotal) {
    std::vector<uint64_t> done;
    ExportOptions options;
    // Appends without a lock, so it counts on the export making its reports one at a time,
    // although several threads copy.
    options.progress = [&](uint64_t bytes, uint64_t total) {
        EXPECT_EQ(total, registration.discSectors * S);
        done.push_back(bytes);
    };
    ExportImage(registration, image, options);
    EXPECT_EQ(ReadFile(image), test::ExpectedImage(registration));
    ASSERT_GE(done.size(), 2u);
    EXPECT_EQ(done.front(), 0u);
    EXPECT_EQ(done.back(), registration.discSectors * S);
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
}

// A failure while the threads copy (here the missing udfs.bin, found when it
// is opened), or from the progress callback, ends the export with that
// failure and leaves no partial image.
TEST_F(ManyFilesExportTest, AFailureWhileCopyingStopsAllAndRemovesThePartialImage) {
    std::filesystem::remove(disc.out + "/udfs.bin");
    std::string text;
    EXPECT_EQ(FailureKind([&] { ExportImage(registration, image); }, &text), MediaError::Kind::Io);
    EXPECT_NE(text.find(disc.out + "/udfs.bin"), std::string::npos) << text;
    EXPECT_NE(text.find("the partial image was removed"), std::string::npos) << text;
    EXPECT_EQ(FolderEntries(disc.dir.Path()), (std::vector<std::string>{"many", "out", "src"}));

    // The pieces reach up to block 261 of this file, so 262 sectors are enough. The content does
    // not matter: image files have no stamp to be checked against.
    WriteFile(disc.out + "/udfs.bin", Bytes(262 * S, 0));
    ExportOptions options;
    int calls = 0;
    // The first call is the report of 0, so throwing in the second stops an export that has
    // already begun.
    options.progress = [&](uint64_t, uint64_t) {
        if (++calls == 2)
            throw std::runtime_error("cancelled");
    };
    EXPECT_THROW(ExportImage(registration, image, options), std::runtime_error);
    EXPECT_EQ(FolderEntries(disc.dir.Path()), (std::vector<std::string>{"many", "out", "src"}));
}

TEST_F(ExportTest, AnExistingTargetIsReplacedOnlyWithForce) {
    WriteFile(image, {'o', 'l', 'd'});
    std::string text;
    EXPECT_EQ(FailureKind([&] { ExportImage(disc.registration, image); }, &text), MediaError::Kind::TargetExists);
    EXPECT_NE(text.find("'" + image + "' already exists"), std::string::npos) << text;
    EXPECT_EQ(ReadFile(image), (Bytes{'o', 'l', 'd'}));

    ExportOptions options;
    options.force = true;
    ExportImage(disc.registration, image, options);
    EXPECT_EQ(ReadFile(image), test::ExpectedImage(disc.registration));
    EXPECT_EQ(FolderEntries(disc.dir.Path()), (std::vector<std::string>{"disc.iso", "out", "src"}));
}

TEST_F(ExportTest, NeverWritesOntoAFileOfTheDiscEvenWithForce) {
    // ExportOutputFolder loads the registration from the folder, and the saved map is itself one
    // of the targets refused below.
    SaveRegistration(disc.registration, RegistrationPath(disc.out));
    // Three other names for files of the disc: a symbolic link can be found out by following it,
    // but a hard link only by comparing the files' identity, as its path tells nothing.
    std::filesystem::create_symlink(disc.src + "/b", disc.dir / "link-to-b");
    std::filesystem::create_hard_link(disc.src + "/a", disc.dir / "hard-a");
    std::filesystem::create_symlink(disc.out + "/udfs.map", disc.dir / "link-to-map");
    // ExpectedImage reads the files of the disc, so computing it again after the attempts shows
    // whether one of them was harmed.
    Bytes before = test::ExpectedImage(disc.registration);
    Bytes map = ReadFile(disc.out + "/udfs.map");

    ExportOptions options;
    options.force = true;
    WriteFile(disc.out + "/.vekudfs.lock", {});
    for (const std::string& target : {disc.out + "/udfs.bin", disc.src + "/a", disc.dir / "link-to-b",
                                      disc.dir / "hard-a", disc.out + "/udfs.map", disc.dir / "link-to-map",
                                      disc.out + "/.vekudfs.lock"}) {
        std::string text;
        // A link onto the disc gives ProtectedTarget and not the InvalidArgument that a link to an
        // unrelated file gets, so this check has to come first.
        EXPECT_EQ(FailureKind([&] { ExportOutputFolder(disc.out, target, options); }, &text),
                  MediaError::Kind::ProtectedTarget)
            << target;
        EXPECT_NE(text.find("refusing to write the image onto '" + target + "'"), std::string::npos) << text;
    }
    EXPECT_EQ(test::ExpectedImage(disc.registration), before);
    EXPECT_EQ(ReadFile(disc.out + "/udfs.map"), map);

    ExportOutputFolder(disc.out, image, options);
    EXPECT_EQ(ReadFile(image), before);
}

TEST_F(ExportTest, ASymbolicLinkTargetIsRefusedEvenWithForceAndLeftAlone) {
    WriteFile(disc.dir / "elsewhere", {'k', 'e', 'e', 'p'});
    std::filesystem::create_symlink(disc.dir / "elsewhere", image);
    // What it points to does not exist, so a check that follows links would take the name to be
    // free.
    std::filesystem::create_symlink(disc.dir / "nothing", disc.dir / "dangling");
    for (bool force : {false, true}) {
        ExportOptions options;
        options.force = force;
        for (const std::string& target : {image, disc.dir / "dangling"}) {
            std::string text;
            EXPECT_EQ(FailureKind([&] { ExportImage(disc.registration, target, options); }, &text),
                      MediaError::Kind::InvalidArgument)
                << target;
            EXPECT_NE(text.find("'" + target + "' is a symbolic link; the image would replace the link"),
                      std::string::npos)
                << text;
        }
    }
    EXPECT_TRUE(std::filesystem::is_symlink(image));
    EXPECT_TRUE(std::filesystem::is_symlink(disc.dir / "dangling"));
    EXPECT_FALSE(std::filesystem::exists(disc.dir / "nothing"));
    EXPECT_EQ(ReadFile(disc.dir / "elsewhere"), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(FolderEntries(disc.dir.Path()),
              (std::vector<std::string>{"dangling", "disc.iso", "elsewhere", "out", "src"}));
}

TEST_F(ExportTest, ATargetThatIsNoRegularFileIsRefused) {
    std::filesystem::create_directory(image);
    ExportOptions options;
    options.force = true;
    EXPECT_EQ(FailureKind([&] { ExportImage(disc.registration, image, options); }),
              MediaError::Kind::InvalidArgument);
    EXPECT_TRUE(std::filesystem::is_directory(image));
}

TEST_F(ExportTest, AChangedSourceIsRefusedAndNamedBeforeAnythingIsWritten) {
    WriteFile(disc.src + "/b", test::Pattern(2049, 7));
    std::filesystem::remove(disc.src + "/odd name\n");
    std::string text;
    EXPECT_EQ(FailureKind([&] { ExportImage(disc.registration, image); }, &text),
              MediaError::Kind::SourcesChanged);
    EXPECT_NE(text.find("'" + disc.src + "/b': size was 2048 bytes, now 2049"), std::string::npos) << text;
    // The line feed in the name is shown as \x0A, so that a file name cannot break up the message.
    EXPECT_NE(text.find("'" + disc.src + "/odd name\\x0A': missing"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(image));
}

TEST_F(ExportTest, AMissingImageFileIsRefused) {
    std::filesystem::remove(disc.out + "/udfs.bin");
    std::string text;
    // udfs.bin has no stamp, so its absence is reported as Io and not as SourcesChanged.
    EXPECT_EQ(FailureKind([&] { ExportImage(disc.registration, image); }, &text), MediaError::Kind::Io);
    EXPECT_NE(text.find(disc.out + "/udfs.bin"), std::string::npos) << text;
    EXPECT_EQ(FolderEntries(disc.dir.Path()), (std::vector<std::string>{"out", "src"}));
}

TEST_F(ExportTest, AnExceptionFromTheProgressCallbackRemovesThePartialImage) {
    ExportOptions options;
    int calls = 0;
    options.progress = [&](uint64_t, uint64_t) {
        if (++calls == 3)
            throw std::runtime_error("cancelled");
    };
    EXPECT_THROW(ExportImage(disc.registration, image, options), std::runtime_error);
    EXPECT_EQ(FolderEntries(disc.dir.Path()), (std::vector<std::string>{"out", "src"}));
}

TEST_F(ExportTest, AFullTargetFileSystemRemovesThePartialImageAndSaysSo) {
    SmallFileSystem small(disc.dir / "small", "1m");
    if (!small.Mounted())
        GTEST_SKIP() << small.Refusal();
    WriteFile(disc.src + "/big", test::Pattern(3 << 20, 11));
    Registration registration = disc.registration;
    registration.groups[1].pieces.push_back(test::SourcePiece(disc.src, "big", 1000, (3 << 20) / S));
    registration.discSectors = 3000;

    std::string text;
    EXPECT_EQ(FailureKind([&] { ExportImage(registration, disc.dir / "small/disc.iso"); }, &text),
              MediaError::Kind::NoSpace);
    EXPECT_NE(text.find("No space left on device"), std::string::npos) << text;
    EXPECT_NE(text.find("the partial image was removed"), std::string::npos) << text;
    EXPECT_TRUE(FolderEntries(disc.dir / "small").empty());
}

TEST_F(ExportTest, SourcesOnAnotherFileSystemAreCopiedExactly) {
    // Between file systems of different kinds copy_file_range is refused and
    // the export falls back to reading and writing.
    SmallFileSystem other(disc.dir / "other", "16m");
    if (!other.Mounted())
        GTEST_SKIP() << other.Refusal();
    Registration registration = disc.registration;
    std::filesystem::copy(disc.src, disc.dir / "other/src");
    registration.groups[1].directory = disc.dir / "other/src";
    // The copies have modification times of their own, so each piece is made anew to carry them;
    // its sectors stay the same.
    for (Piece& piece : registration.groups[1].pieces)
        piece = test::SourcePiece(registration.groups[1].directory, piece.fileName, piece.firstSector,
                                  piece.sectorCount);
    ExportImage(registration, image);
    EXPECT_EQ(ReadFile(image), test::ExpectedImage(registration));
}

// How a source changes while the export copies it: rewritten in place (a new
// modification time), grown, or replaced under its name by another file.
const struct SourceChange {
    const char* what;
    // The part of the message that the export puts in brackets after naming the file.
    const char* says;
    // Returns void because the ASSERT macros need it; a failed one leaves only this function, not
    // the test that called it.
    void (*make)(const std::string& path);
} kSourceChanges[] = {
    {"rewritten in place", "modified since the build",
     [](const std::string& path) {
         // Opened without O_TRUNC, so the size stays 5000 and only the time can tell.
         int fd = ::open(path.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::pwrite(fd, "X", 1, 0), 1);
         // The fixed time of 1000000000 s makes the stamp differ even if the write falls within
         // the same clock tick as the file's creation; UTIME_OMIT leaves the access time alone.
         const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
         ASSERT_EQ(::futimens(fd, times), 0);
         ::close(fd);
     }},
    {"grown", "size was 5000 bytes, now 5001",
     [](const std::string& path) {
         int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::write(fd, "X", 1), 1);
         ::close(fd);
     }},
    {"replaced", "replaced by another file or removed",
     [](const std::string& path) {
         // The same size and time: only the identity of the file differs.
         std::filesystem::copy_file(path, path + ".new");
         struct stat info {};
         ASSERT_EQ(::stat(path.c_str(), &info), 0);
         const struct timespec times[2] = {info.st_atim, info.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, (path + ".new").c_str(), times, 0), 0);
         // A descriptor opened before this still reads the old file; only looking the path up
         // again shows that another file is behind it.
         std::filesystem::rename(path + ".new", path);
     }},
};

TEST_F(ExportTest, ASourceChangedWhileItIsCopiedFailsTheExportAndLeavesNoImage) {
    // "a" covers sectors 300 to 302; the change comes with the first report
    // inside it, once its bytes are copied, before the export moves on. Both
    // ways of copying: through the kernel, and in order through one buffer (a checksum).
    for (bool inOrder : {false, true}) {
        for (const SourceChange& change : kSourceChanges) {
            SmallDisc fresh;
            const std::string target = fresh.dir / "disc.iso";
            const std::string source = fresh.src + "/a";
            // The older image must survive the failure even with force, so the new one may take
            // its place only when it is complete.
            WriteFile(target, {'o', 'l', 'd'});
            ExportOptions options;
            options.force = true;
            bool changed = false;
            options.progress = [&](uint64_t done, uint64_t) {
                // Bytes past the start of sector 300 and up to the end of 302 are those of "a";
                // the flag makes the change happen once, however many reports fall in that range.
                if (done > 300 * S && done <= 303 * S && !changed) {
                    changed = true;
                    change.make(source);
                }
            };
            // Setting an observer is enough to switch the export to copying in order; it need not
            // do anything.
            if (inOrder)
                options.observe = [](const char*, size_t) {};
            std::string text;
            EXPECT_EQ(FailureKind([&] { ExportImage(fresh.registration, target, options); }, &text),
                      MediaError::Kind::SourcesChanged)
                << change.what;
            EXPECT_TRUE(changed) << change.what;
            EXPECT_NE(text.find("the source file '" + source + "' changed while the image was written (" +
                                change.says),
                      std::string::npos)
                << text;
            EXPECT_NE(text.find("the partial image was removed"), std::string::npos) << text;
            EXPECT_EQ(ReadFile(target), (Bytes{'o', 'l', 'd'})) << change.what;
            EXPECT_EQ(FolderEntries(fresh.dir.Path()), (std::vector<std::string>{"disc.iso", "out", "src"}));
        }
    }
}

TEST_F(ExportTest, TheImageIsNoMoreReadableThanItsLeastReadableFile) {
    // The umask belongs to the whole process, so it is fixed for the test and put back at its end.
    // With 022 a file created with 0666 gets 0644.
    const mode_t umaskBefore = ::umask(022);
    const struct Case {
        const char* file;
        mode_t mode;
        mode_t image;
    } cases[] = {
        {"a", 0644, 0644},         // every file readable by all: as the umask gives
        {"b", 0640, 0640},         // one of our group, not for others
        {"b", 0600, 0600},         // one for its owner only
        {"udfs.bin", 0600, 0600},  // the file-system structures count too
    };
    for (const Case& c : cases) {
        SmallDisc fresh;
        const std::string file = std::string(c.file) == "udfs.bin" ? fresh.out + "/udfs.bin" : fresh.src + "/" + c.file;
        // chmod leaves the modification time alone, so the source stamps still match and only the
        // permissions differ.
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        const std::string target = fresh.dir / "disc.iso";
        ExportImage(fresh.registration, target);
        struct stat info {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.image) << c.file << " " << std::oct << c.mode;
        EXPECT_EQ(ReadFile(target), test::ExpectedImage(fresh.registration));
    }
    ::umask(umaskBefore);
}

// Reads the other end of a pipe on a thread of its own until it is closed.
class PipeReader {
public:
    // The thread uses fd_ and bytes_ from its first moment, so both are declared before thread_,
    // and the object must stay where it is because the thread holds its address. Reading alongside
    // the export is needed: a pipe normally holds far less than the disc's 819200 bytes, and the
    // writer would block.
    explicit PipeReader(int fd) : fd_(fd), thread_([this] {
        char chunk[65536];
        ssize_t got;
        while ((got = ::read(fd_, chunk, sizeof chunk)) > 0)
            bytes_.insert(bytes_.end(), chunk, chunk + got);
    }) {}
    // Must be called once before the object goes, since destroying a std::thread that was not
    // joined ends the program. It waits for the end of the data, so every write end has to be
    // closed first.
    Bytes Finish() {
        thread_.join();
        ::close(fd_);
        return bytes_;
    }

private:
    int fd_;
    Bytes bytes_;
    std::thread thread_;
};

TEST_F(ExportTest, AStreamGetsEveryByteInOrderWithNoFileBesideIt) {
    // A pipe held open, as standard output is.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    PipeReader piped(ends[0]);
    Bytes observed;
    std::vector<uint64_t> reports;
    ExportOptions options;
    options.observe = [&](const char* data, size_t length) { observed.insert(observed.end(), data, data + length); };
    options.progress = [&](uint64_t done, uint64_t) { reports.push_back(done); };
    // The export leaves the descriptor open, so the test closes it afterwards to end the reader.
    ExportImageToStream(disc.registration, ends[1], "the pipe", options);
    ::close(ends[1]);
    EXPECT_EQ(piped.Finish(), test::ExpectedImage(disc.registration));
    EXPECT_EQ(observed, test::ExpectedImage(disc.registration));
    EXPECT_EQ(reports.front(), 0u);
    EXPECT_EQ(reports.back(), 400 * S);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));

    // A FIFO by its name: opened as it is, nothing made beside it.
    const std::string fifo = disc.dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading blocks until a writer opens it too, so the reader needs a thread
    // of its own.
    std::thread opener([&] {
        int fd = ::open(fifo.c_str(), O_RDONLY);
        PipeReader reader(fd);
        EXPECT_EQ(reader.Finish(), test::ExpectedImage(disc.registration));
    });
    // The FIFO exists already, yet force is not needed: nothing is replaced.
    ExportImage(disc.registration, fifo);
    opener.join();
    EXPECT_EQ(FolderEntries(disc.dir.Path()), (std::vector<std::string>{"fifo", "out", "src"}));

    // A character device, also through a symbolic link.
    std::filesystem::create_symlink("/dev/null", disc.dir / "null");
    // The link is accepted here, unlike one to a regular file: it leads to a device, which is
    // written to in place, so the link itself stays.
    ExportImage(disc.registration, disc.dir / "null");
    EXPECT_TRUE(std::filesystem::is_symlink(disc.dir / "null"));
}

TEST_F(ExportTest, AStreamThatFailsSaysTheImageIsIncomplete) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    PipeReader piped(ends[0]);
    ExportOptions options;
    bool changed = false;
    options.progress = [&](uint64_t done, uint64_t) {
        // The report at exactly 303 * S comes when the last sector of "a" is out and before the
        // check that closes that source.
        if (done == 303 * S && !changed) {
            changed = true;
            // Index 1 is the grown source, so the order of kSourceChanges matters here.
            kSourceChanges[1].make(disc.src + "/a");
        }
    };
    std::string text;
    EXPECT_EQ(FailureKind([&] { ExportImageToStream(disc.registration, ends[1], "standard output", options); },
                          &text),
              MediaError::Kind::SourcesChanged);
    ::close(ends[1]);
    EXPECT_NE(text.find("changed while the image was written"), std::string::npos) << text;
    EXPECT_NE(text.find("the image written to 'standard output' is incomplete, do not use it"), std::string::npos)
        << text;
    EXPECT_EQ(piped.Finish().size(), 303 * S);  // everything before the check, nothing after
}

TEST_F(ExportTest, ATerminalIsRefused) {
    // O_NOCTTY keeps the test process from taking this as its controlling terminal.
    int leader = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (leader < 0 || ::grantpt(leader) != 0 || ::unlockpt(leader) != 0)
        GTEST_SKIP() << "no pseudo-terminal here";
    const std::string name = ::ptsname(leader);
    int terminal = ::open(name.c_str(), O_WRONLY | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    std::string text;
    EXPECT_EQ(FailureKind([&] { ExportImageToStream(disc.registration, terminal, "standard output"); }, &text),
              MediaError::Kind::InvalidArgument);
    EXPECT_NE(text.find("refusing to write the image to the terminal"), std::string::npos) << text;
    // Opened by name it is a character device like /dev/null, but a terminal is refused all the
    // same.
    EXPECT_EQ(FailureKind([&] { ExportImage(disc.registration, name); }), MediaError::Kind::InvalidArgument);
    ::close(terminal);
    ::close(leader);
}

TEST_F(ExportTest, AnObservedExportToAFileIsTheSameSparseImage) {
    Bytes observed;
    ExportOptions options;
    options.observe = [&](const char* data, size_t length) { observed.insert(observed.end(), data, data + length); };
    ExportImage(disc.registration, image, options);
    EXPECT_EQ(ReadFile(image), test::ExpectedImage(disc.registration));
    // The observer also gets the zeros that are left as holes in the file. Of the 400 sectors 12
    // are written, 24576 bytes; the limit of 131072 below leaves room for larger file-system
    // blocks.
    EXPECT_EQ(observed, test::ExpectedImage(disc.registration));
    // Written: 3 + 1 + 3 + 1 sectors of udfs.bin and 3 + 1 of the sources; the rest are holes.
    EXPECT_LE(DiskUsage(image), 64 * S);
}

}  // namespace
}  // namespace vekmedia
