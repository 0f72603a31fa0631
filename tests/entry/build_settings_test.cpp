/*
 * Tests the timed lock, the guard that holds it for a scope, the settings object and the holder
 * that creates one under such a lock. The lock's calls to try, sleep and leave pass through
 * counting wrappers, so the lock tests mostly compare numbers of calls instead of measuring time.
 * Counters and the sleep hook are shared by all threads, so a test zeroes the counters once its
 * own preparation is over. A thread that owns a lock can enter it again, so contention has to come
 * from a second thread.
 */
#include "entry/build_settings.h"
#include "entry/lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

// The lock's calls into the critical-section layer (on Windows the kernel)
// are counted through the linker's --wrap (see CMakeLists.txt): each wrapper
// counts, then calls the real function. Sleep can also run a hook, which lets
// a test change the lock's state between two attempts without relying on time.
namespace {
std::atomic<int> tryEnterCalls{0};
std::atomic<int> sleepCalls{0};
std::atomic<unsigned> sleptMs{0};
std::atomic<int> leaveCalls{0};
// Not synchronised, unlike the counters: set or clear it only while no other thread can be
// sleeping through the wrapper.
std::function<void()> onSleep;

void ResetCounters() {
    tryEnterCalls = 0;
    sleepCalls = 0;
    sleptMs = 0;
    leaveCalls = 0;
}

BOOL CountTryEnter(BOOL (*real)(LPCRITICAL_SECTION), LPCRITICAL_SECTION section) {
    ++tryEnterCalls;
    return real(section);
}

// The count goes up before the hook runs, so the hook sees the number of the current sleep: 1
// during the first. The real sleep still follows.
void CountSleep(void (*real)(DWORD), DWORD milliseconds) {
    ++sleepCalls;
    sleptMs += milliseconds;
    if (onSleep)
        onSleep();
    real(milliseconds);
}

// Counts before the section is let go, so a thread that enters next already finds this release
// counted.
void CountLeave(void (*real)(LPCRITICAL_SECTION), LPCRITICAL_SECTION section) {
    ++leaveCalls;
    real(section);
}

}  // namespace

#if defined(_WIN32)
// The kernel's calls are reached through their import pointers __imp_<name>:
// the wrapped pointers lead to the counting functions, the real ones to the
// kernel. The C run-time linked into the program takes critical sections of
// its own (when a thread ends, for one): only those initialised while a test
// of the lock runs are counted.
namespace {
std::atomic<bool> watching{false};
std::mutex watchedMutex;
// Clearing watching only stops new entries; a section already in the set goes on being counted.
std::set<LPCRITICAL_SECTION> watched;

bool Watched(LPCRITICAL_SECTION section) {
    std::lock_guard hold(watchedMutex);
    return watched.count(section) != 0;
}
}  // namespace

extern "C" {
// With --wrap, the linker resolves __real_X to the original X. Here X is itself an import pointer,
// so these are pointer variables, not functions.
extern VOID(WINAPI* __real___imp_InitializeCriticalSection)(LPCRITICAL_SECTION);
extern BOOL(WINAPI* __real___imp_TryEnterCriticalSection)(LPCRITICAL_SECTION);
extern VOID(WINAPI* __real___imp_Sleep)(DWORD);
extern VOID(WINAPI* __real___imp_LeaveCriticalSection)(LPCRITICAL_SECTION);
}

namespace {
VOID WINAPI WrappedInitialize(LPCRITICAL_SECTION section) {
    if (watching) {
        std::lock_guard hold(watchedMutex);
        watched.insert(section);
    }
    __real___imp_InitializeCriticalSection(section);
}
BOOL WINAPI WrappedTryEnter(LPCRITICAL_SECTION section) {
    if (!Watched(section))
        return __real___imp_TryEnterCriticalSection(section);
    // The real pointer has the WINAPI calling convention, the counting function takes a plain one.
    // The lambda captures nothing, so it converts to a plain function pointer and bridges the two.
    return CountTryEnter([](LPCRITICAL_SECTION s) { return __real___imp_TryEnterCriticalSection(s); }, section);
}
VOID WINAPI WrappedSleep(DWORD milliseconds) {
    CountSleep([](DWORD ms) { __real___imp_Sleep(ms); }, milliseconds);
}
VOID WINAPI WrappedLeave(LPCRITICAL_SECTION section) {
    if (!Watched(section)) {
        __real___imp_LeaveCriticalSection(section);
        return;
    }
    CountLeave([](LPCRITICAL_SECTION s) { __real___imp_LeaveCriticalSection(s); }, section);
}
}  // namespace

extern "C" {
VOID(WINAPI* __wrap___imp_InitializeCriticalSection)(LPCRITICAL_SECTION) = WrappedInitialize;
BOOL(WINAPI* __wrap___imp_TryEnterCriticalSection)(LPCRITICAL_SECTION) = WrappedTryEnter;
VOID(WINAPI* __wrap___imp_Sleep)(DWORD) = WrappedSleep;
VOID(WINAPI* __wrap___imp_LeaveCriticalSection)(LPCRITICAL_SECTION) = WrappedLeave;
}
#else
extern "C" {
// Here the layer's functions have C++ linkage, and --wrap works on symbol names, so the mangled
// names are spelled out: 23 is the length of TryEnterCriticalSection, P16 a pointer to a type with
// a 16-letter name. extern "C" keeps them from being mangled again. A changed parameter type
// changes the symbol, and these names must follow.
BOOL __real__Z23TryEnterCriticalSectionP16CRITICAL_SECTION(LPCRITICAL_SECTION section);
void __real__Z5Sleepj(DWORD milliseconds);
void __real__Z20LeaveCriticalSectionP16CRITICAL_SECTION(LPCRITICAL_SECTION section);

BOOL __wrap__Z23TryEnterCriticalSectionP16CRITICAL_SECTION(LPCRITICAL_SECTION section) {
    return CountTryEnter(__real__Z23TryEnterCriticalSectionP16CRITICAL_SECTION, section);
}

void __wrap__Z5Sleepj(DWORD milliseconds) {
    CountSleep(__real__Z5Sleepj, milliseconds);
}

void __wrap__Z20LeaveCriticalSectionP16CRITICAL_SECTION(LPCRITICAL_SECTION section) {
    CountLeave(__real__Z20LeaveCriticalSectionP16CRITICAL_SECTION, section);
}
}
#endif

namespace {

// Holds a TimedLock on a thread of its own until told to let go.
class OtherThreadHolder {
public:
    // Returns only once the new thread owns the lock, so a test can count on contention from its
    // next line.
    explicit OtherThreadHolder(TimedLock& lock) : lock_(lock) {
        std::promise<void> held;
        std::future<void> heldFuture = held.get_future();
        // Started in the body, not in the initialiser list: the thread uses mutex_, released_ and
        // letGo_, which are declared after thread_ and would not be constructed yet.
        thread_ = std::thread([this, &held] {
            lock_.Lock(-1);
            held.set_value();
            std::unique_lock wait(mutex_);
            // The predicate covers a LetGo that comes before this wait: letGo_ is then already
            // true and the missed notification does no harm.
            released_.wait(wait, [this] { return letGo_; });
            lock_.Unlock();
        });
        heldFuture.wait();
    }
    // Letting go twice is harmless, so LetGo may have been called before. After the join the lock
    // has been released, which the test that resets its holder inside a sleep relies on.
    ~OtherThreadHolder() {
        LetGo();
        thread_.join();
    }
    void LetGo() {
        std::lock_guard hold(mutex_);
        letGo_ = true;
        released_.notify_all();
    }

private:
    TimedLock& lock_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool letGo_ = false;
};

// The new thread must also do the unlocking, because the lock belongs to the thread that took it.
// The join makes the plain bool ready to read.
bool LockFromAnotherThread(TimedLock& lock, int timeoutMs) {
    bool locked = false;
    std::thread([&] {
        locked = lock.Lock(timeoutMs);
        if (locked)
            lock.Unlock();
    }).join();
    return locked;
}

class LockTest : public ::testing::Test {
protected:
    // Runs before the test body, so the sections of locks created there are initialised while
    // watching is on.
    void SetUp() override {
        ResetCounters();
#if defined(_WIN32)
        watching = true;
#endif
    }
    void TearDown() override {
        // The hook refers to local variables of the test that set it, so it must not outlive that
        // test.
        onSleep = nullptr;
#if defined(_WIN32)
        watching = false;
#endif
    }
};

TEST_F(LockTest, NonNegativeTimeoutTriesThenSleepsUntilTheTimeIsReached) {
    struct Case {
        int timeoutMs;
        int attempts;
        unsigned slept;
    };
    // Each failed attempt is followed by a 10 ms sleep, and the lock gives up once the time slept
    // reaches the timeout. For 11: after one sleep 10 < 11, so it tries again and stops at 20.
    // Even 0 gets one attempt and one sleep.
    const Case cases[] = {{0, 1, 10}, {5, 1, 10}, {10, 1, 10}, {11, 2, 20}, {25, 3, 30}, {30, 3, 30}};
    CriticalSectionLock lock;
    OtherThreadHolder holder(lock);
    for (const Case& c : cases) {
        ResetCounters();
        EXPECT_FALSE(lock.Lock(c.timeoutMs)) << "timeout " << c.timeoutMs;
        EXPECT_EQ(tryEnterCalls, c.attempts) << "timeout " << c.timeoutMs;
        EXPECT_EQ(sleepCalls, c.attempts) << "timeout " << c.timeoutMs;
        EXPECT_EQ(sleptMs, c.slept) << "timeout " << c.timeoutMs;
    }
}

TEST_F(LockTest, FreeLockIsTakenAtTheFirstAttemptWithoutSleeping) {
    CriticalSectionLock lock;
    EXPECT_TRUE(lock.Lock(0));
    EXPECT_EQ(tryEnterCalls, 1);
    EXPECT_EQ(sleepCalls, 0);
    lock.Unlock();
}

TEST_F(LockTest, LaterAttemptSucceedsOnceTheOtherThreadLetsGo) {
    CriticalSectionLock lock;
    // On the heap so that the hook can destroy it in the middle of a sleep; its destructor joins
    // the thread, so the lock is free before the second attempt.
    auto holder = std::make_unique<OtherThreadHolder>(lock);
    // During the first sleep the holder lets go, so the second attempt wins.
    onSleep = [&] {
        if (sleepCalls == 1)
            holder.reset();
    };
    EXPECT_TRUE(lock.Lock(1000));
    EXPECT_EQ(tryEnterCalls, 2);
    EXPECT_EQ(sleepCalls, 1);
    lock.Unlock();
}

TEST_F(LockTest, NegativeTimeoutWaitsWithoutTryingAndIsReentrant) {
    CriticalSectionLock lock;
    std::atomic<bool> letGo{false};
    {
        OtherThreadHolder holder(lock);
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            // Set before the holder is told to let go; if Lock(-1) returned too early, the flag
            // would still be false.
            letGo = true;
            holder.LetGo();
        });
        EXPECT_TRUE(lock.Lock(-1));
        EXPECT_TRUE(letGo);  // not before the other thread let go
        releaser.join();
    }
    // Covers the holder's Lock(-1) as well: neither thread tried or slept.
    EXPECT_EQ(tryEnterCalls, 0);
    EXPECT_EQ(sleepCalls, 0);
    // The owning thread enters again at once; others wait for both unlocks.
    EXPECT_TRUE(lock.Lock(0));
    // This thread has now entered twice, so the first unlock leaves one hold and the second frees
    // the lock.
    EXPECT_FALSE(LockFromAnotherThread(lock, 0));
    lock.Unlock();
    EXPECT_FALSE(LockFromAnotherThread(lock, 0));
    lock.Unlock();
    EXPECT_TRUE(LockFromAnotherThread(lock, 0));
}

TEST_F(LockTest, GuardHoldsUntilDestroyed) {
    CriticalSectionLockable lockable;
    {
        LockGuard guard(lockable, 0);
        EXPECT_EQ(guard.Owner(), &lockable);
        std::thread([&] {
            LockGuard other(lockable, 0);
            EXPECT_EQ(other.Owner(), nullptr);
        }).join();
        ResetCounters();
    }
    EXPECT_EQ(leaveCalls, 1);
    std::thread([&] {
        LockGuard other(lockable, 0);
        EXPECT_EQ(other.Owner(), &lockable);
    }).join();
}

TEST_F(LockTest, FailedGuardReleasesNothing) {
    CriticalSectionLockable lockable;
    std::promise<void> held;
    std::promise<void> done;
    std::thread owner([&] {
        LockGuard guard(lockable, -1);
        held.set_value();
        done.get_future().wait();
    });
    held.get_future().wait();
    ResetCounters();
    {
        LockGuard guard(lockable, 0);
        EXPECT_EQ(guard.Owner(), nullptr);
        EXPECT_FALSE(lockable.Release(guard));
    }
    // Checked while the owner still waits for done, so its own release cannot be in the count yet.
    EXPECT_EQ(leaveCalls, 0);
    done.set_value();
    owner.join();
    EXPECT_EQ(leaveCalls, 1);
}

TEST_F(LockTest, ReleaseOnlyForTheGuardsOwnLockable) {
    CriticalSectionLockable first;
    CriticalSectionLockable second;
    LockGuard guard(first, -1);
    LockGuard secondGuard(second, -1);
    ResetCounters();
    // This thread holds both locks, so leaving second would succeed and take away secondGuard's
    // hold. The refusal must come from comparing the guard's owner.
    EXPECT_FALSE(second.Release(guard));
    EXPECT_EQ(guard.Owner(), &first);
    EXPECT_EQ(secondGuard.Owner(), &second);
    EXPECT_EQ(leaveCalls, 0);
    EXPECT_TRUE(first.Release(guard));
    EXPECT_EQ(guard.Owner(), nullptr);
    EXPECT_EQ(leaveCalls, 1);
    EXPECT_FALSE(first.Release(guard));  // already released: the destructor finds nothing either
    EXPECT_EQ(leaveCalls, 1);
}

TEST(BuildSettings, InstanceStartsWithDefaultsAndStaysTheSameObject) {
    // Nothing in this program writes the process-wide object.
    BuildSettings* settings = BuildSettings::Instance();
    ASSERT_NE(settings, nullptr);
    EXPECT_STREQ(settings->SourceRoot().CStr(), "/");
    EXPECT_STREQ(settings->OutputLocation().CStr(), "/");
    EXPECT_STREQ(settings->OutputLocation().AfterDrive().CStr(), "/");
    EXPECT_STREQ(settings->TraceFileName().CStr(), "");
    EXPECT_EQ(BuildSettings::Instance(), settings);
}

TEST(BuildSettings, InstanceFromManyThreadsGivesOneObject) {
    // Each thread writes a slot of its own and is joined before the slots are read, so the array
    // needs no lock.
    BuildSettings* seen[8] = {};
    std::thread threads[8];
    for (int i = 0; i < 8; ++i)
        threads[i] = std::thread([&seen, i] { seen[i] = BuildSettings::Instance(); });
    for (std::thread& thread : threads)
        thread.join();
    for (BuildSettings* settings : seen)
        EXPECT_EQ(settings, BuildSettings::Instance());
}

TEST(BuildSettings, SettersCopyDeeply) {
    BuildSettings settings;
    {
        const HostPath root("C:", "/discs/movie", "", "");
        settings.SetSourceRoot(root);
        // Extend makes the old path the root of the new one, which is why BelowRoot later gives
        // "/_vek".
        settings.SetOutputLocation(HostPath::Extend(root, "_vek"));
        String name("trace.txt");
        settings.SetTraceFileName(name);
        name.Assign("other", -1);
    }
    EXPECT_STREQ(settings.SourceRoot().CStr(), "C:/discs/movie");
    EXPECT_STREQ(settings.SourceRoot().AfterDrive().CStr(), "/discs/movie");
    EXPECT_STREQ(settings.OutputLocation().CStr(), "C:/discs/movie/_vek");
    EXPECT_STREQ(settings.OutputLocation().BelowRoot().CStr(), "/_vek");
    EXPECT_STREQ(settings.OutputLocation().Leaf().CStr(), "_vek");
    EXPECT_STREQ(settings.TraceFileName().CStr(), "trace.txt");
    settings.SetTraceFileName(StringView());
    EXPECT_STREQ(settings.TraceFileName().CStr(), "");
    EXPECT_EQ(settings.TraceFileName().Capacity(), 0u);
}

TEST(BuildSettingsHolder, CreatesOneObjectAndWaitsForAHeldLock) {
    // A holder of its own, so the process-wide object stays untouched.
    BuildSettingsHolder holder;
    std::atomic<BuildSettings*> settings{nullptr};
    {
        LockGuard held(holder, -1);
        std::thread creator([&] { settings = holder.Settings(); });
        // Gives a Settings() that ignored the lock time to finish. A creator that starts late also
        // leaves null, so a slow machine cannot fail this check.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(settings.load(), nullptr);
        // Must come before the join: the creator waits for this lock, and the guard's destructor
        // would run only after the join, so both threads would wait forever.
        EXPECT_TRUE(holder.Release(held));
        creator.join();
    }
    ASSERT_NE(settings.load(), nullptr);
    EXPECT_EQ(holder.Settings(), settings.load());
    // The creating thread let go of the lock: another thread takes it at once.
    std::thread([&] {
        LockGuard again(holder, 0);
        EXPECT_EQ(again.Owner(), &holder);
    }).join();
}

}  // namespace
