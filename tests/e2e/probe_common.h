// Shared by the reader probes: the manifest line format that readback.py parses, and the
// capture of a library's own complaints on standard error.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

// Paths in a manifest are written with every byte outside '!'..'~', and the backslash itself,
// as \xHH, so that names with blanks, control bytes or any encoding stay one field.
inline std::string EscapePath(std::string_view path)
{
    std::string out;
    char buf[5];
    for (unsigned char c : path) {
        if (c < 0x21 || c > 0x7e || c == '\\') {
            std::snprintf(buf, sizeof(buf), "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Libraries that log with fprintf(stderr, ...) cannot be asked whether they complained. This
// sends file descriptor 2 into a temporary file for the lifetime of the object; Finish() puts
// the text back on the real standard error and tells whether it contains a marker.
class StderrCapture {
public:
    StderrCapture()
    {
        std::fflush(stderr);
        savedFd = dup(2);
        captured = std::tmpfile();
        if (savedFd >= 0 && captured) {
            dup2(fileno(captured), 2);
        }
    }

    ~StderrCapture() { Restore(); }

    bool Finish(const char* marker, std::string* text = nullptr)
    {
        Restore();
        std::string all;
        if (captured) {
            std::rewind(captured);
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof(buf), captured)) > 0) {
                all.append(buf, n);
            }
            std::fclose(captured);
            captured = nullptr;
        }
        std::fwrite(all.data(), 1, all.size(), stderr);
        if (text) {
            *text = all;
        }
        return all.find(marker) != std::string::npos;
    }

private:
    void Restore()
    {
        if (savedFd >= 0) {
            std::fflush(stderr);
            dup2(savedFd, 2);
            close(savedFd);
            savedFd = -1;
        }
    }

    int savedFd = -1;
    std::FILE* captured = nullptr;
};

// Opened on a folder rather than an image, libdvdread looks for the device the folder lies on,
// and libdvdnav for the disc's name in the device's first volume descriptor; both fail there
// and log an error that says nothing about the files. The DVD-Video probes accept folders so
// that an authored folder can be checked before any disc is built, and pass over just these.
inline bool FolderOnlyComplaint(std::string_view text)
{
    return text.find("Couldn't find device name.") != std::string_view::npos ||
           text.find("Can't read name block. Probably not a DVD-ROM device.") != std::string_view::npos;
}

inline bool IsFolder(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}
