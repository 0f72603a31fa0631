#pragma once

// A trace file's text with its line ends as "\n": the trace is a text file,
// written with the host's line end (CR LF on Windows), and tests compare it
// line by line whatever the line end.

#include <fstream>
#include <sstream>
#include <string>

inline std::string ReadTraceText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream whole;
    whole << in.rdbuf();
    const std::string bytes = whole.str();
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            continue;
        text += bytes[i];
    }
    return text;
}
