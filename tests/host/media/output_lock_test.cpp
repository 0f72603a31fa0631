#include "media/output_lock.h"

#include "media/media_error.h"
#include "media_test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace vekmedia {
namespace {

// Tries the lock in a child process: exit status 0 locked, 1 busy, 2 another failure.
int LockFromAnotherProcess(const std::string& folder) {
    pid_t child = ::fork();
    if (child == 0) {
        int status = 2;
        try {
            OutputLock lock(folder);
            status = 0;
        } catch (const MediaError& error) {
            std::string text = error.what();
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
    OutputLock again(dir.Path());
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
