/*
 * Adds a time limit and scoped ownership to a Windows critical section. A LockGuard acquires its
 * lockable on construction and passes itself to Release on destruction. Release unlocks only for a
 * guard that still names this object and then clears it, so releasing early does not unlock twice.
 */
#include "entry/lock.h"

CriticalSectionLock::CriticalSectionLock() {
    InitializeCriticalSection(&section_);
}

CriticalSectionLock::~CriticalSectionLock() {
    DeleteCriticalSection(&section_);
}

bool CriticalSectionLock::Lock(int timeoutMs) {
    if (timeoutMs < 0) {
        EnterCriticalSection(&section_);
        return true;
    }
    unsigned waited = 0;
    for (;;) {
        if (TryEnterCriticalSection(&section_))
            return true;
        Sleep(10);
        waited += 10;
        if (waited >= static_cast<unsigned>(timeoutMs))
            return false;
    }
}

void CriticalSectionLock::Unlock() {
    LeaveCriticalSection(&section_);
}

CriticalSectionLockable::CriticalSectionLockable() : lock_(new CriticalSectionLock) {}

CriticalSectionLockable::~CriticalSectionLockable() {
    delete lock_;
}

bool CriticalSectionLockable::Release(LockGuard& guard) {
    if (guard.owner_ != this)
        return false;
    lock_->Unlock();
    guard.owner_ = nullptr;
    return true;
}

CriticalSectionLockable* CriticalSectionLockable::Acquire(int timeoutMs) {
    return lock_->Lock(timeoutMs) ? this : nullptr;
}

// A timed-out Acquire leaves the owner null, so with a non-negative limit Owner() tells whether
// the lock is held.
LockGuard::LockGuard(CriticalSectionLockable& lockable, int timeoutMs) : owner_(lockable.Acquire(timeoutMs)) {}

LockGuard::~LockGuard() {
    if (owner_ != nullptr)
        owner_->Release(*this);
}
