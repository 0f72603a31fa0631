/*
 * Checks the rules by which OutputLock guards an output folder: one exclusive holder or several
 * shared ones, never both, between processes as well as within one. The lock lives as long as its
 * object, so the tests use inner scopes to release it and then lock again. A refusal is a
 * MediaError of kind Busy whose text tells who holds the folder, and the checks read that text.
 * Child processes made with fork stand for other programs and report back through their exit
 * status.
 */
#include "media/output_lock.h"

#include "media/media_error.h"
#include "media_test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace vekmedia {
namespace {

using test::Bytes;

// Tries the lock in a child process: exit status 0 locked, 1 busy, 2 another failure.
int LockFromAnotherProcess(const std::string& folder) {
    pid_t child = ::fork();
    if (child == 0) {
        // Stays 2 if the constructor throws something other than a MediaError, as the last handler
        // swallows it.
        int status = 2;
        try {
            OutputLock lock(folder);
            status = 0;
        } catch (const MediaError& error) {
            std::string text = error.what();
            // The parent is the test process that holds the lock, so a Busy refusal counts as 1
            // only when it names that process; otherwise it ends as 2.
            bool named = text.find("(process " + std::to_string(::getppid()) + ")") != std::string::npos;
            status = error.GetKind() == MediaError::Kind::Busy && named ? 1 : 2;
        } catch (...) {
        }
        ::_exit(status);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(OutputLock, ASecondHolderIsRefusedUntilTheFirstReleases) {
    test::TempDir dir;
    {
        OutputLock lock(dir.Path());
        EXPECT_EQ(lock.Path(), dir / ".vekudfs.lock");
        EXPECT_EQ(LockFromAnotherProcess(dir.Path()), 1);
        // A second lock in the same process is refused as well.
        try {
            OutputLock second(dir.Path());
            ADD_FAILURE() << "locked twice";
        } catch (const MediaError& error) {
            EXPECT_EQ(error.GetKind(), MediaError::Kind::Busy);
            EXPECT_NE(std::string(error.what()).find("another build"), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find("'" + dir.Path() + "'"), std::string::npos) << error.what();
        }
    }
    EXPECT_EQ(LockFromAnotherProcess(dir.Path()), 0);
    // The child's lock ended with the child, so the folder is free again.
    OutputLock again(dir.Path());
}

// Returns the text of the refusal. A lock that is granted records a failure and gives an empty
// text, so the caller's comparison fails too.
std::string BusyText(const std::string& folder, OutputLock::Mode mode) {
    try {
        OutputLock lock(folder, mode);
    } catch (const MediaError& error) {
        EXPECT_EQ(error.GetKind(), MediaError::Kind::Busy) << error.what();
        return error.what();
    }
    ADD_FAILURE() << "locked";
    return "";
}

// Readers of the disc (mounts, exports) hold the folder together and keep a
// build out; the build's refusal names the mount that still serves.
TEST(OutputLock, ReadersShareTheFolderAndABuildIsRefusedNamingTheMount) {
    using Mode = OutputLock::Mode;
    test::TempDir dir;
    {
        OutputLock reader(dir.Path(), Mode::Shared);
        OutputLock another(dir.Path(), Mode::Shared);
        std::string text = BusyText(dir.Path(), Mode::Exclusive);
        EXPECT_EQ(text, "the output folder '" + dir.Path() +
                            "' is in use: its disc is being read (by vekudfs export or mount); "
                            "wait for it to finish");

        // A mount that has ended is not named; one that serves is.
        pid_t child = ::fork();
        if (child == 0) {
            try {
                // The temporary is destroyed at the end of this statement, so the mount is
                // announced and its lock released before the child exits.
                OutputLock(dir.Path(), Mode::Shared).AnnounceMount("/gone");
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        int status = 0;
        // Waiting reaps the child, so its process no longer exists when the next refusal is made.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(BusyText(dir.Path(), Mode::Exclusive), text);
        reader.AnnounceMount("/mnt/the disc");
        text = BusyText(dir.Path(), Mode::Exclusive);
        EXPECT_EQ(text, "the output folder '" + dir.Path() +
                            "' is in use: its disc is mounted on '/mnt/the disc' by vekudfs mount (process " +
                            std::to_string(::getpid()) +
                            "); unmount it first (vekudfs unmount '/mnt/the disc')");
    }
    {
        // The build clears the readers' lines, and keeps readers out in turn.
        OutputLock build(dir.Path());
        Bytes text = test::ReadFile(build.Path());
        // Nothing but the build's own process number is left, so the line announced for '/mnt/the
        // disc' is gone.
        EXPECT_EQ(std::string(text.begin(), text.end()), std::to_string(::getpid()) + "\n");
        std::string refused = BusyText(dir.Path(), Mode::Shared);
        EXPECT_NE(refused.find("another build (process " + std::to_string(::getpid()) + ") is writing"),
                  std::string::npos)
            << refused;
    }
    OutputLock reader(dir.Path(), Mode::Shared);
}

TEST(OutputLock, AMissingFolderIsAClearError) {
    test::TempDir dir;
    try {
        OutputLock lock(dir / "missing");
        FAIL();
    } catch (const MediaError& error) {
        EXPECT_EQ(error.GetKind(), MediaError::Kind::Io);
        EXPECT_NE(std::string(error.what()).find("does the output folder exist?"), std::string::npos);
    }
}

}  // namespace
}  // namespace vekmedia
