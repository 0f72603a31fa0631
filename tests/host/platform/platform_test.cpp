/*
 * Checks the platform layer against the real file system and kernel: the tests prepare files with
 * streams or POSIX calls, act on them through File, Folder and the free functions, and compare
 * what comes back. The file and folder calls tested here mostly return 0 or an errno value and
 * hand results out through reference parameters, so a setup step is asserted to be 0 before its
 * result is used. Where a second process or another user is needed, a test forks a child that
 * reports through its exit status and leaves with _exit, so that it never runs on into the
 * parent's remaining tests.
 */
#include "platform/platform.h"

#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

namespace vekplatform {
namespace {

// A fresh folder, removed with everything in it.
using TempDir = ::TempTree;

// The stream is a temporary, destroyed at the end of the statement; that flushes and closes it, so
// the text can be read by name as soon as this returns.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A file that cannot be opened reads as empty text, so a comparison with non-empty text also shows
// that the file exists.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Access is read and write because some tests read back through the File they wrote with.
// Create::New insists on a name that is not taken, Create::Never on a file that is already there.
OpenOptions ForWriting(OpenOptions::Create create) {
    OpenOptions options;
    options.access = OpenOptions::Access::ReadWrite;
    options.create = create;
    return options;
}

TEST(PlatformErrors, EachOpenFailureGivesItsErrnoAndText) {
    TempDir dir;
    WriteText(dir / "there", "x");
    // The link's target exists, so the ELOOP expected below comes from noFollow and not from a
    // dangling link.
    ASSERT_EQ(::symlink("there", (dir / "link").c_str()), 0);
    OpenOptions noFollow;
    noFollow.noFollow = true;
    struct Case {
        const char* name;
        OpenOptions options;
        int error;
    } cases[] = {
        {"missing", OpenOptions{}, ENOENT},
        {"there", ForWriting(OpenOptions::Create::New), EEXIST},
        {"link", noFollow, ELOOP},
        {"there/below", OpenOptions{}, ENOTDIR},
    };
    for (const Case& c : cases) {
        File file;
        EXPECT_EQ(file.Open(dir / c.name, c.options), c.error) << c.name;
        // A failed Open must leave the File closed, or a caller could go on to use a descriptor it
        // never got.
        EXPECT_FALSE(file.IsOpen()) << c.name;
    }
    EXPECT_EQ(ErrorText(ENOENT), std::strerror(ENOENT));
    EXPECT_TRUE(IsNoSpace(ENOSPC));
    // A used-up quota counts as lack of space just as a full disk does.
    EXPECT_TRUE(IsNoSpace(EDQUOT));
    EXPECT_FALSE(IsNoSpace(EIO));
}

TEST(PlatformFile, ReadsAndWritesAtPositionsWithoutMovingEachOther) {
    TempDir dir;
    File file;
    ASSERT_EQ(file.Open(dir / "f", ForWriting(OpenOptions::Create::New)), 0);
    // The later bytes go first, at 6, so byte 5 is never written and must read back as zero.
    ASSERT_EQ(file.WriteAllAt("world", 5, 6), 0);
    ASSERT_EQ(file.WriteAllAt("hello", 5, 0), 0);
    char buffer[16] = {};
    size_t got = 0;
    ASSERT_EQ(file.ReadAt(buffer, sizeof buffer, 0, got), 0);
    // The length 11 is given because the literal holds a zero byte; without it the expected string
    // would end after "hello".
    EXPECT_EQ(std::string(buffer, got), std::string("hello\0world", 11));
    // Position 11 is exactly the file's size: reading there succeeds with no bytes, it is not an
    // error.
    ASSERT_EQ(file.ReadAt(buffer, sizeof buffer, 11, got), 0);
    EXPECT_EQ(got, 0u);  // the end
    ASSERT_EQ(file.Resize(3), 0);
    FileStatus status;
    ASSERT_EQ(file.GetStatus(status), 0);
    EXPECT_EQ(status.size, 3u);
    EXPECT_TRUE(status.IsRegular());
    EXPECT_EQ(file.Close(), 0);
    EXPECT_EQ(ReadText(dir / "f"), "hel");
}

TEST(PlatformFile, AppendingWritesGoToTheEndWhateverTheOtherOpensWrote) {
    TempDir dir;
    WriteText(dir / "f", "first\n");
    OpenOptions append = ForWriting(OpenOptions::Create::Never);
    append.append = true;
    File a;
    File b;
    ASSERT_EQ(a.Open(dir / "f", append), 0);
    ASSERT_EQ(b.Open(dir / "f", append), 0);
    ASSERT_EQ(a.WriteAll("a\n", 2), 0);
    ASSERT_EQ(b.WriteAll("b\n", 2), 0);
    // This File's own last write ended at byte 8, where "b" now stands; only append mode puts "c"
    // at byte 10 instead of over it.
    ASSERT_EQ(a.WriteAll("c\n", 2), 0);
    EXPECT_EQ(ReadText(dir / "f"), "first\na\nb\nc\n");
}

// Two opens, a second name and a rename are one file; a copy is another.
TEST(PlatformIdentity, IsEqualForEveryWayToTheSameFileOnly) {
    TempDir dir;
    WriteText(dir / "a", "same");
    WriteText(dir / "copy", "same");
    ASSERT_EQ(::link((dir / "a").c_str(), (dir / "second").c_str()), 0);
    File one;
    File two;
    ASSERT_EQ(one.Open(dir / "a", {}), 0);
    ASSERT_EQ(two.Open(dir / "second", {}), 0);
    FileStatus first;
    FileStatus second;
    FileStatus byPath;
    FileStatus copy;
    ASSERT_EQ(one.GetStatus(first), 0);
    ASSERT_EQ(two.GetStatus(second), 0);
    ASSERT_EQ(Status(dir / "a", byPath), 0);
    ASSERT_EQ(Status(dir / "copy", copy), 0);
    EXPECT_EQ(first.id, second.id);
    EXPECT_EQ(first.id, byPath.id);
    EXPECT_EQ(first.id.Hash(), second.id.Hash());
    EXPECT_EQ(first.links, 2u);
    EXPECT_NE(first.id, copy.id);
    // The copy lies in the same folder, so it shares the volume although its identity differs.
    EXPECT_TRUE(first.id.SameVolume(copy.id));
    ASSERT_EQ(Rename(dir / "a", dir / "moved"), 0);
    FileStatus moved;
    ASSERT_EQ(Status(dir / "moved", moved), 0);
    EXPECT_EQ(moved.id, first.id);
    // Tests the ordering of FileId along with its equality: three go in, and the two names of one
    // file collapse, leaving 2.
    std::set<FileId> ids{first.id, second.id, copy.id};
    EXPECT_EQ(ids.size(), 2u);
}

// The status follows a link; the link status is the link's own.
TEST(PlatformStatus, FollowsSymbolicLinksOnlyWhenAsked) {
    TempDir dir;
    ::mkdir((dir / "folder").c_str(), 0755);
    ASSERT_EQ(::symlink("folder", (dir / "link").c_str()), 0);
    FileStatus followed;
    FileStatus own;
    ASSERT_EQ(Status(dir / "link", followed), 0);
    ASSERT_EQ(LinkStatus(dir / "link", own), 0);
    EXPECT_TRUE(followed.IsDirectory());
    EXPECT_TRUE(own.IsSymbolicLink());
    // Only the status of the pipe is asked for; an ordinary open for reading would wait for a
    // writer.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    FileStatus fifo;
    ASSERT_EQ(Status(dir / "fifo", fifo), 0);
    EXPECT_EQ(fifo.type, FileType::Pipe);
    EXPECT_EQ(
        fifo.permissions, 0600u & ~[] {
            // The mask can only be read by setting it, so it is set to 0 and put straight back.
            // With a mask of 022, 0600 stays 0600; a mask of 0277 would leave 0400.
            mode_t mask = ::umask(0);
            ::umask(mask);
            return static_cast<uint32_t>(mask);
        }());
}

// Times to the nanosecond, before 1970 as well as after.
TEST(PlatformStatus, GivesModificationTimesToTheNanosecond) {
    TempDir dir;
    WriteText(dir / "f", "x");
    // The nanoseconds count forward from the second even before 1970: -2 s and 500000000 ns is
    // -2000000000 + 500000000 = -1500000000.
    struct Case {
        struct timespec time;
        int64_t ns;
    } cases[] = {
        {{1234567890, 123456789}, 1234567890123456789},
        {{0, 1}, 1},
        {{-2, 500000000}, -1500000000},
    };
    for (const Case& c : cases) {
        const struct timespec times[2] = {c.time, c.time};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0), 0);
        FileStatus status;
        ASSERT_EQ(Status(dir / "f", status), 0);
        EXPECT_EQ(status.modifiedNs, c.ns);
    }
    std::tm parts{};
    // One day (86400 s) plus 3661 s, which is 1 h, 1 min and 1 s, gives 2 January 1970, 01:01:01.
    // tm_year counts from 1900, hence 70.
    ASSERT_TRUE(UtcTime(86400 + 3661, parts));
    EXPECT_EQ(parts.tm_year, 70);
    EXPECT_EQ(parts.tm_mday, 2);
    EXPECT_EQ(parts.tm_hour, 1);
    EXPECT_EQ(parts.tm_min, 1);
    EXPECT_EQ(parts.tm_sec, 1);
}

// A reader that opens the name while it is replaced again and again sees the
// old file or the new one, whole, and never no file.
TEST(PlatformRename, ReplacesInOneStepForAReader) {
    TempDir dir;
    const std::string target = dir / "target";
    // Both texts have the same length, so a short read is always a torn file and never simply the
    // other version.
    const std::string oldText(8192, 'o');
    const std::string newText(8192, 'n');
    WriteText(target, oldText);
    std::atomic<bool> done{false};
    std::atomic<int> missing{0};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            // Opened anew in each round, because a File kept open would go on showing the replaced
            // file and never look the name up again.
            File file;
            if (file.Open(target, {}) != 0) {
                ++missing;
                continue;
            }
            std::string text(8192, '\0');
            size_t got = 0;
            file.ReadAt(text.data(), text.size(), 0, got);
            if (got != text.size() || (text != oldText && text != newText))
                ++torn;
        }
    });
    for (int i = 0; i < 300; ++i) {
        TempFile temp;
        // The temporary file is made beside the target because a rename is a single step only
        // within one file system.
        ASSERT_EQ(CreateTempBeside(target, "tmp", 0644, temp), 0);
        // Even rounds write the new text and odd ones the old, so the last round, 299, leaves the
        // old text that is expected at the end.
        const std::string& text = i % 2 == 0 ? newText : oldText;
        ASSERT_EQ(temp.file.WriteAllAt(text.data(), text.size(), 0), 0);
        ASSERT_EQ(temp.file.Close(), 0);
        ASSERT_EQ(Rename(temp.path, target), 0);
    }
    done = true;
    reader.join();
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(ReadText(target), oldText);
}

TEST(PlatformRename, WithoutReplacingLeavesATakenNameAndTheSourceAlone) {
    TempDir dir;
    WriteText(dir / "from", "new");
    WriteText(dir / "to", "old");
    bool byLink = true;
    EXPECT_EQ(RenameNoReplace(dir / "from", dir / "to", byLink), EEXIST);
    EXPECT_EQ(ReadText(dir / "to"), "old");
    EXPECT_EQ(ReadText(dir / "from"), "new");
    EXPECT_EQ(RenameNoReplace(dir / "from", dir / "free", byLink), 0);
    EXPECT_EQ(ReadText(dir / "free"), "new");
    // Asked with LinkStatus so that anything left under the name would be found, even a dangling
    // link.
    FileStatus gone;
    EXPECT_EQ(LinkStatus(dir / "from", gone), ENOENT);
}

TEST(PlatformTempFile, IsMadeNewBesideTheFinalNameWithItsPermissions) {
    TempDir dir;
    // With the mask fixed at 022 the results are known: 0666 becomes 0644, and 0600 stays as it
    // is. The mask belongs to the whole process, so it is put back right after the two files are
    // made.
    const mode_t mask = ::umask(022);
    TempFile first;
    TempFile second;
    ASSERT_EQ(CreateTempBeside(dir / "udfs.map", "tmp", 0666, first), 0);
    ASSERT_EQ(CreateTempBeside(dir / "udfs.map", "tmp", 0600, second), 0);
    ::umask(mask);
    const std::string prefix = dir / (".udfs.map.tmp-" + std::to_string(ProcessId()) + "-");
    // rfind with position 0 only tests whether the path starts with the prefix; what follows the
    // last dash is what tells the two names apart.
    EXPECT_EQ(first.path.rfind(prefix, 0), 0u) << first.path;
    EXPECT_NE(first.path, second.path);
    FileStatus status;
    ASSERT_EQ(first.file.GetStatus(status), 0);
    EXPECT_EQ(status.permissions, 0644u);
    ASSERT_EQ(second.file.GetStatus(status), 0);
    EXPECT_EQ(status.permissions, 0600u);
    TempFile failed;
    EXPECT_EQ(CreateTempBeside(dir / "none/udfs.map", "tmp", 0666, failed), ENOENT);
}

// Tries the lock in a child process: exit status 0 locked, 1 busy, 2 another failure.
int LockFromAnotherProcess(const std::string& path, LockKind kind) {
    const pid_t child = ::fork();
    if (child == 0) {
        File file;
        int status = 2;
        // The child opens the path itself, since the lock belongs to an open: a descriptor
        // inherited from the parent would share the parent's lock and not be refused.
        if (file.Open(path, {}) == 0) {
            const int error = file.TryLock(kind);
            status = error == 0 ? 0 : error == EWOULDBLOCK ? 1 : 2;
        }
        ::_exit(status);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal gives -1, which matches none of the expected results.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PlatformLock, AnotherProcessSeesTheLockUntilItIsReleased) {
    TempDir dir;
    const std::string path = dir / "lock";
    WriteText(path, "");
    {
        File file;
        ASSERT_EQ(file.Open(path, {}), 0);
        ASSERT_EQ(file.TryLock(LockKind::Exclusive), 0);
        EXPECT_EQ(LockFromAnotherProcess(path, LockKind::Exclusive), 1);
        EXPECT_EQ(LockFromAnotherProcess(path, LockKind::Shared), 1);
        // A second open in this process is refused as well.
        File second;
        ASSERT_EQ(second.Open(path, {}), 0);
        EXPECT_EQ(second.TryLock(LockKind::Shared), EWOULDBLOCK);
    }
    // The block's end has destroyed the File that held the lock, and the lock went with it.
    EXPECT_EQ(LockFromAnotherProcess(path, LockKind::Exclusive), 0);
    File shared;
    ASSERT_EQ(shared.Open(path, {}), 0);
    ASSERT_EQ(shared.TryLock(LockKind::Shared), 0);
    EXPECT_EQ(LockFromAnotherProcess(path, LockKind::Shared), 0);
    EXPECT_EQ(LockFromAnotherProcess(path, LockKind::Exclusive), 1);
}

TEST(PlatformProcess, RunsWhileAliveAndNotOnceReaped) {
    EXPECT_TRUE(ProcessRuns(ProcessId()));
    // The pipe keeps the child alive: it reads until the parent closes the writing end, so the
    // first check cannot come after its exit.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        char byte;
        ::close(ready[1]);
        // The read returns 0 once no writing end is open. That includes the child's own copy,
        // closed above; left open, it would make the child wait forever.
        while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    ::close(ready[0]);
    EXPECT_TRUE(ProcessRuns(child));
    ::close(ready[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Checked only after waitpid, because an ended child that has not been reaped still holds its
    // process id.
    EXPECT_FALSE(ProcessRuns(child));
}

// A file of data, a hole, data and a hole at the end, as the copy of an image sees it.
TEST(PlatformSparse, FindsTheDataAndACopyOfItKeepsTheHoles) {
    TempDir dir;
    constexpr uint64_t kMiB = 1 << 20;
    File source;
    ASSERT_EQ(source.Open(dir / "source", ForWriting(OpenOptions::Create::New)), 0);
    const std::string head(64 * 1024, 'h');
    const std::string middle(64 * 1024, 'm');
    // Sizing the empty file first makes it one hole of 8 MiB; the two writes then fill 64 KiB at 0
    // and 64 KiB at 4 MiB.
    ASSERT_EQ(source.Resize(8 * kMiB), 0);
    ASSERT_EQ(source.WriteAllAt(head.data(), head.size(), 0), 0);
    ASSERT_EQ(source.WriteAllAt(middle.data(), middle.size(), 4 * kMiB), 0);
    ASSERT_EQ(source.Flush(), 0);

    uint64_t start = 0;
    uint64_t end = 0;
    ASSERT_EQ(source.FindData(0, start, end), 0);
    EXPECT_EQ(start, 0u);
    // An end of UINT64_MAX is taken as a file system that does not report holes; the checks that
    // depend on them are then left out.
    const bool keepsHoles = end != UINT64_MAX;
    if (keepsHoles) {
        // File systems report data in blocks of their own size, so the stretch may run past 64
        // KiB, but not beyond 4 MiB, where the next data begins.
        EXPECT_GE(end, head.size());
        EXPECT_LE(end, 4 * kMiB);
        ASSERT_EQ(source.FindData(end, start, end), 0);
        EXPECT_LE(start, 4 * kMiB);
        EXPECT_GE(end, 4 * kMiB + middle.size());
        EXPECT_EQ(source.FindData(end, start, end), ENXIO);  // only the hole at the end
    }

    // The data stretches copied into a sized target: the holes stay holes.
    File target;
    ASSERT_EQ(target.Open(dir / "target", ForWriting(OpenOptions::Create::New)), 0);
    ASSERT_EQ(target.Resize(8 * kMiB), 0);
    for (uint64_t at = 0; at < 8 * kMiB;) {
        uint64_t dataStart = 0;
        uint64_t dataEnd = 0;
        if (source.FindData(at, dataStart, dataEnd) == ENXIO)
            break;
        // Brings an end of UINT64_MAX, or one rounded up past the file, back to 8 MiB, so the
        // lengths below stay within the file and the outer loop ends.
        dataEnd = std::min<uint64_t>(dataEnd, 8 * kMiB);
        // One CopyTo may copy less than asked, so the rest is asked for again from where it
        // stopped.
        while (dataStart < dataEnd) {
            size_t copied = 0;
            const int error = source.CopyTo(target, dataStart, dataStart, dataEnd - dataStart, copied);
            if (error != 0) {
                // Only errors meaning that the system cannot copy between these files lead to the
                // copy through memory; others fail the test. ReadAt then sets copied, so both ways
                // advance alike.
                ASSERT_TRUE(File::CannotCopyInSystem(error)) << ErrorText(error);
                std::string bytes(dataEnd - dataStart, '\0');
                ASSERT_EQ(source.ReadAt(bytes.data(), bytes.size(), dataStart, copied), 0);
                ASSERT_EQ(target.WriteAllAt(bytes.data(), copied, dataStart), 0);
            }
            // A step of 0 bytes would repeat this loop forever.
            ASSERT_NE(copied, 0u);
            dataStart += copied;
        }
        at = dataEnd;
    }
    ASSERT_EQ(target.Flush(), 0);
    EXPECT_EQ(ReadText(dir / "target"), ReadText(dir / "source"));
    FileStatus copied;
    ASSERT_EQ(target.GetStatus(copied), 0);
    EXPECT_EQ(copied.size, 8 * kMiB);
    if (keepsHoles) {
        // The data is 2 x 64 KiB = 128 KiB; the limit of 2 MiB leaves room for large blocks, yet
        // is far below the 8 MiB of a copy with its holes filled.
        EXPECT_LT(copied.storedBytes, 2 * kMiB);
    }
}

TEST(PlatformFolder, ListsEntriesAndExaminesThemRelativeToItself) {
    TempDir dir;
    WriteText(dir / "file", "12345");
    ::mkdir((dir / "sub").c_str(), 0755);
    ASSERT_EQ(::symlink("file", (dir / "link").c_str()), 0);
    Folder folder;
    ASSERT_EQ(folder.Open(dir.Path()), 0);
    std::set<std::string> names;
    std::string name;
    // Starts at -1 so that the 0 expected after the loop must have been set by Next, which returns
    // false both at the end and on an error.
    int error = -1;
    while (folder.Next(name, error))
        names.insert(name);
    EXPECT_EQ(error, 0);
    // The entries "." and ".." are not handed out.
    EXPECT_EQ(names, (std::set<std::string>{"file", "link", "sub"}));
    FileStatus status;
    ASSERT_EQ(folder.StatusOf("link", status, false), 0);
    EXPECT_TRUE(status.IsSymbolicLink());
    ASSERT_EQ(folder.StatusOf("link", status, true), 0);
    EXPECT_TRUE(status.IsRegular());
    EXPECT_EQ(status.size, 5u);
    EXPECT_EQ(folder.StatusOf("none", status, true), ENOENT);
    EXPECT_EQ(folder.CanRead("file"), 0);
    EXPECT_EQ(folder.Remove("file"), 0);
    // The link itself is still there, but its target has just been removed, so following it finds
    // nothing.
    EXPECT_EQ(folder.StatusOf("link", status, true), ENOENT);
    Folder missing;
    EXPECT_EQ(missing.Open(dir / "none"), ENOENT);
    EXPECT_EQ(missing.Open(dir / "sub/x"), ENOENT);
}

// A folder the user may enter but not read still has its entries looked up.
// Run by root, the checks run in a child that has become another user, for
// root reads every folder.
TEST(PlatformFolder, OpenedToLookUpNeedsOnlyTheRightToEnter) {
    // The outer folder is opened to 0755 so that the other user can pass through it, and the file
    // inside is written before its folder is reduced to 0111, enter only.
    TempDir dir;
    ::chmod(dir.Path().c_str(), 0755);
    ::mkdir((dir / "closed").c_str(), 0700);
    WriteText(dir / "closed/file", "x");
    ::chmod((dir / "closed/file").c_str(), 0644);
    ::chmod((dir / "closed").c_str(), 0111);
    // Returns the number of the step that failed, because a failed expectation recorded in a
    // forked child would never reach the parent's results.
    auto check = [&]() -> int {
        Folder listed;
        if (listed.Open(dir / "closed") != EACCES)
            return 1;
        Folder lookedUp;
        FileStatus status;
        if (lookedUp.Open(dir / "closed", FolderUse::LookUp) != 0 ||
            lookedUp.StatusOf("file", status, true) != 0 || status.size != 1)
            return 2;
        std::string name;
        int error = 0;
        // Listing must end with an error here, or a folder that cannot be read would look like an
        // empty one.
        if (lookedUp.Next(name, error) || error == 0)
            return 3;
        return 0;
    };
    if (::geteuid() != 0) {
        EXPECT_EQ(check(), 0);
        return;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        // The group is changed first: once the user is no longer root, setgid would be refused.
        // Status 4 means the change of user failed and nothing was checked.
        const int dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0 ? check() : 4;
        ::_exit(dropped);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PlatformPaths, SplitAndJoinAsMessagesAndTempNamesNeed) {
    EXPECT_EQ(DirectoryOf("a/b/c"), "a/b");
    EXPECT_EQ(DirectoryOf("/c"), "/");
    // A bare name gives "." and not an empty string, so the result can be opened as a folder.
    EXPECT_EQ(DirectoryOf("c"), ".");
    EXPECT_EQ(LeafOf("a/b/c"), "c");
    EXPECT_EQ(LeafOf("c"), "c");
    EXPECT_EQ(JoinPath("a/", "b"), "a/b");
    EXPECT_EQ(JoinPath("a", "b"), "a/b");
    // An empty folder adds no slash; "/b" would name something in the root instead.
    EXPECT_EQ(JoinPath("", "b"), "b");
    std::string current;
    ASSERT_EQ(CurrentDirectory(current), 0);
    EXPECT_EQ(current, std::filesystem::current_path().string());
}

TEST(PlatformStreams, RedirectStandardOutputIntoAPipeAndBack) {
    File saved;
    // Keeps the original output open while the standard descriptor points into the pipe; without
    // it there would be no way back.
    ASSERT_EQ(DuplicateHandle(HandleOf(StandardStream::Output), saved), 0);
    File readEnd;
    File writeEnd;
    ASSERT_EQ(MakePipe(readEnd, writeEnd), 0);
    // Text still buffered in stdout would otherwise be flushed into the pipe and mix with the
    // bytes read below.
    std::fflush(stdout);
    ASSERT_EQ(PointStandardStream(StandardStream::Output, writeEnd), 0);
    // The result is only checked after output is restored, since a failure message printed now
    // would go into the pipe. Seven bytes fit in the pipe's buffer, so the write does not wait for
    // a reader.
    const ssize_t written = ::write(STDOUT_FILENO, "through", 7);
    ASSERT_EQ(PointStandardStream(StandardStream::Output, saved), 0);
    ASSERT_EQ(written, 7);
    writeEnd.Close();
    char buffer[16];
    size_t got = 0;
    ASSERT_EQ(readEnd.Read(buffer, sizeof buffer, got), 0);
    EXPECT_EQ(std::string(buffer, got), "through");
    EXPECT_FALSE(readEnd.IsTerminal());
}

}  // namespace
}  // namespace vekplatform
