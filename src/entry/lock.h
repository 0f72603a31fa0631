#pragma once

#include "win32/critical_section.h"

class LockGuard;

// A lock that can be taken with a time limit in milliseconds; a negative
// limit waits as long as it takes.
class TimedLock {
public:
    virtual ~TimedLock() = default;
    virtual bool Lock(int timeoutMs) = 0;
    virtual void Unlock() = 0;
};

// A TimedLock over a critical section: re-entrant for the thread that holds it.
class CriticalSectionLock : public TimedLock {
public:
    CriticalSectionLock();
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;
    ~CriticalSectionLock() override;

    // A non-negative limit tries, then sleeps 10 ms, until the time slept
    // reaches the limit: 0 gives one attempt, 25 gives three (30 ms).
    bool Lock(int timeoutMs) override;
    void Unlock() override;

private:
    CRITICAL_SECTION section_;
};

// An object that can be locked through a LockGuard; it owns its lock.
class CriticalSectionLockable {
public:
    CriticalSectionLockable();
    CriticalSectionLockable(const CriticalSectionLockable&) = delete;
    CriticalSectionLockable& operator=(const CriticalSectionLockable&) = delete;
    virtual ~CriticalSectionLockable();

    // Unlocks when guard holds this object, and then empties the guard;
    // false, and nothing changed, for any other guard.
    virtual bool Release(LockGuard& guard);
    // This object when its lock was taken within the limit, else null.
    virtual CriticalSectionLockable* Acquire(int timeoutMs);

private:
    CriticalSectionLock* lock_;
};

// Holds a lockable from construction until destruction or until the
// lockable's Release is given this guard.
class LockGuard {
public:
    LockGuard(CriticalSectionLockable& lockable, int timeoutMs);
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
    virtual ~LockGuard();

    // The lockable held, or null when Acquire failed or it was released.
    CriticalSectionLockable* Owner() const { return owner_; }

private:
    friend class CriticalSectionLockable;
    CriticalSectionLockable* owner_;
};
