#pragma once

// Marks the classes that the library exports; everything else is hidden.
// On Windows vekudfs.dll exports them (__declspec(dllexport)) and its callers
// import them; the library's own tests, linked with its parts directly rather
// than with the DLL, define VEKUDFS_STATIC.
#if defined(_WIN32)
#if defined(VEKUDFS_BUILDING)
#define VEKUDFS_API __declspec(dllexport)
#elif defined(VEKUDFS_STATIC)
#define VEKUDFS_API
#else
#define VEKUDFS_API __declspec(dllimport)
#endif
#else
#define VEKUDFS_API __attribute__((visibility("default")))
#endif
