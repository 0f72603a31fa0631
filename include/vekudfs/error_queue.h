#pragma once

#include <optional>
#include <string>
#include <vector>

// vekerrorq.dll exports these classes, its callers import them; on Linux they
// are the shared library's only visible symbols.
#if defined(_WIN32)
#if defined(VEKERRORQ_BUILDING)
#define VEKERRORQ_API __declspec(dllexport)
#else
#define VEKERRORQ_API __declspec(dllimport)
#endif
#else
#define VEKERRORQ_API __attribute__((visibility("default")))
#endif

class VEKERRORQ_API CError {
public:
    enum ESeverity { Information = 0, Error = 1, Warning = 2 };
};

// One submission, as the queue keeps it. A null text stays distinguishable
// from an empty one.
struct VEKERRORQ_API ErrorEntry {
    unsigned code;
    CError::ESeverity severity;
    std::optional<std::string> text;
};

// The process-wide error queue. Thread-safe; the text is copied during the call.
class VEKERRORQ_API CErrorQueue {
public:
    static bool SubmitError(unsigned code, CError::ESeverity severity, const char* text);

    // For the host: what was submitted so far, oldest first.
    static std::vector<ErrorEntry> Entries();
    // Returns the entries and empties the queue.
    static std::vector<ErrorEntry> Take();
    static void Clear();
};
