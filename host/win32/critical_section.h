#pragma once

#if defined(_WIN32)

// On Windows the kernel's own critical sections and Sleep.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#else

#include <cstdint>

// The Win32 critical-section calls, on the C++ standard library. A critical
// section is re-entrant for the thread that owns it: each Enter (or
// successful TryEnter) must be matched by one Leave.
struct CRITICAL_SECTION {
    void* impl;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
using BOOL = int;
using DWORD = uint32_t;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
// Nonzero when the calling thread now owns the section.
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
void Sleep(DWORD milliseconds);

#endif
