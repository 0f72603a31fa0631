/*
 * Formats the tool's messages and writes them to standard error. Both public printers hand their
 * message and a tag to one formatter, which builds the whole text first and writes it in one
 * piece. Draining the error queue takes the same path, one error for each entry.
 */
#include "console.h"

#include <iostream>

namespace vektool {

namespace {

// The first line after the tag; the lines after it (a list of offenders)
// indented beneath it.
void PrintTagged(std::string_view tag, std::string_view message) {
    std::string text = "vekudfs: " + std::string(tag) + ": ";
    size_t start = 0;
    for (bool first = true;; first = false) {
        const size_t end = message.find('\n', start);
        std::string_view line = message.substr(start, end == std::string_view::npos ? end : end - start);
        // A line that already starts with a space keeps its own indent, and an empty one stays
        // empty: "a\nb\n c" prints the tagged "a", then "  b", then " c".
        if (!first && !line.empty() && line.front() != ' ')
            text += "  ";
        text += line;
        text += '\n';
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    std::cerr << text << std::flush;
}

}  // namespace

void PrintError(std::string_view message) {
    PrintTagged("error", message);
}

void PrintWarning(std::string_view message) {
    PrintTagged("warning", message);
}

int ReportErrorQueue() {
    const auto entries = CErrorQueue::Take();
    for (const auto& entry : entries)
        PrintError(DescribeQueueEntry(entry));
    return static_cast<int>(entries.size());
}

}  // namespace vektool
