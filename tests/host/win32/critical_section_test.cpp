/*
 * Exercises a critical section for recursion, exclusion between threads, blocking and reuse after
 * deletion. The fixture gives its tests a freshly initialised section and deletes it afterwards,
 * so a test has to leave as often as it entered. Because the owner may re-enter, only a second
 * thread can tell whether the section is held, and TryFromAnotherThread supplies that probe.
 */
#include "win32/critical_section.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

class CriticalSectionTest : public ::testing::Test {
protected:
    void SetUp() override { InitializeCriticalSection(&section); }
    void TearDown() override { DeleteCriticalSection(&section); }

    // A successful try is undone on the same thread, so the probe leaves the section as it found
    // it. The join comes before entered is read, so a plain BOOL is enough.
    bool TryFromAnotherThread() {
        BOOL entered = 0;
        std::thread([&] {
            entered = TryEnterCriticalSection(&section);
            if (entered)
                LeaveCriticalSection(&section);
        }).join();
        return entered != 0;
    }

    CRITICAL_SECTION section;
};

TEST_F(CriticalSectionTest, OwnerReentersAndOthersWaitForTheLastLeave) {
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);
    // A successful try also counts as an entry: the depth is now 3, and the leaves below take it
    // to 2, 1 and 0.
    EXPECT_NE(TryEnterCriticalSection(&section), 0);
    EXPECT_FALSE(TryFromAnotherThread());
    LeaveCriticalSection(&section);
    EXPECT_FALSE(TryFromAnotherThread());
    LeaveCriticalSection(&section);
    EXPECT_FALSE(TryFromAnotherThread());
    LeaveCriticalSection(&section);
    EXPECT_TRUE(TryFromAnotherThread());
}

TEST_F(CriticalSectionTest, FreeSectionIsEnteredByTry) {
    EXPECT_NE(TryEnterCriticalSection(&section), 0);
    EXPECT_FALSE(TryFromAnotherThread());
    LeaveCriticalSection(&section);
    EXPECT_TRUE(TryFromAnotherThread());
}

TEST_F(CriticalSectionTest, EnterWaitsUntilTheOwnerLeaves) {
    std::atomic<bool> left{false};
    EnterCriticalSection(&section);
    std::thread waiter([&] {
        EnterCriticalSection(&section);
        EXPECT_TRUE(left);
        LeaveCriticalSection(&section);
    });
    // Gives the waiter time to block; if it starts later still, the test passes without having
    // tested the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Must precede the leave, or the waiter could enter and still read false.
    left = true;
    LeaveCriticalSection(&section);
    waiter.join();
}

TEST_F(CriticalSectionTest, ExcludesOtherThreads) {
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                EnterCriticalSection(&section);
                // Deliberately not atomic: without exclusion, increments could be lost and the
                // total fall short of 4 * 20000.
                ++counter;
                LeaveCriticalSection(&section);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 80000);
}

TEST(CriticalSection, CanBeDeletedAndInitialisedAgain) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    LeaveCriticalSection(&section);
    DeleteCriticalSection(&section);
#if !defined(_WIN32)
    EXPECT_EQ(section.impl, nullptr);  // the stand-in's own state
#endif
    InitializeCriticalSection(&section);
    EXPECT_NE(TryEnterCriticalSection(&section), 0);
    LeaveCriticalSection(&section);
    DeleteCriticalSection(&section);
}

}  // namespace
