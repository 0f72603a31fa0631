// The tool's entry on Windows: the words of the command line as UTF-8 (the
// C run-time's argv holds them in the ANSI code page), output in UTF-8 to a
// console, and lines ending in "\n" as on POSIX.
#include <windows.h>

// After windows.h, which it needs.
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tool.h"

namespace {

std::string Utf8(const wchar_t* word) {
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, word, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1)
        return {};
    std::string text(static_cast<size_t>(length - 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, word, -1, text.data(), length, nullptr, nullptr);
    return text;
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) {
        std::fputs("vekudfs: error: cannot read the command line\n", stderr);
        return 1;
    }
    std::vector<std::string> words;
    for (int i = 0; i < count; ++i)
        words.push_back(Utf8(wide[i]));
    ::LocalFree(wide);
    std::vector<const char*> argv;
    for (const std::string& word : words)
        argv.push_back(word.c_str());
    argv.push_back(nullptr);

    ::SetConsoleOutputCP(CP_UTF8);
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    return vektool::RunTool(count, argv.data());
}
