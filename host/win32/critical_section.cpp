/*
 * Keeps a heap-allocated std::recursive_mutex behind each section's void pointer, so Initialize
 * must precede every other call on a section and Delete must follow the last Leave.
 */
#include "win32/critical_section.h"

#include <chrono>
#include <mutex>
#include <thread>

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
    section->impl = new std::recursive_mutex;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
    static_cast<std::recursive_mutex*>(section->impl)->lock();
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
    // try_lock may fail spuriously, so 0 does not prove that another thread owns the section.
    return static_cast<std::recursive_mutex*>(section->impl)->try_lock() ? 1 : 0;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
    static_cast<std::recursive_mutex*>(section->impl)->unlock();
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
    delete static_cast<std::recursive_mutex*>(section->impl);
    // A repeated Delete then deletes null, which does nothing.
    section->impl = nullptr;
}

void Sleep(DWORD milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
