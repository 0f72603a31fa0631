// The serving process of the mount tests, started by them with posix_spawn.
//
// A test process has threads (the watchdog of MountGuard); a child forked
// from it inherits whatever lock another thread held at that moment - the
// sanitizer's allocator lock, for one - and can hang on it forever. A fresh
// program has no such locks.
//
//   mount_test_server OUTPUT_DIR MOUNT_POINT [--image NAME] [--signals] [--share]
//                     [--ready-fd FD [--hold-fd FD]] [--background]
//
// --ready-fd: "R" is written there once the disc is mounted, or "E" and the
//   failure's text; then the disc is served in the foreground.
// --hold-fd: between mounting and serving, waits until that descriptor is
//   closed at its other end, or a handled signal interrupts the wait.
// --background: mounts, goes into the background and serves; the exit
//   status says whether the mount is in place (0) or not (1, the reason on
//   standard error).

#include "mount/disc_mount.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace {

void WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote <= 0)
            ::_exit(3);
        done += static_cast<size_t>(wrote);
    }
}

[[noreturn]] void Usage(const char* what) {
    std::fprintf(stderr, "mount_test_server: %s\n", what);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        Usage("OUTPUT_DIR and MOUNT_POINT are needed");
    const std::string outputDir = argv[1];
    const std::string mountPoint = argv[2];
    vekmount::MountOptions options;
    int readyFd = -1;
    int holdFd = -1;
    bool background = false;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--image" && hasValue)
            options.imageName = argv[++i];
        else if (arg == "--signals")
            options.handleSignals = true;
        else if (arg == "--share")
            options.share = true;
        else if (arg == "--ready-fd" && hasValue)
            readyFd = std::atoi(argv[++i]);
        else if (arg == "--hold-fd" && hasValue)
            holdFd = std::atoi(argv[++i]);
        else if (arg == "--background")
            background = true;
        else
            Usage(("unknown argument " + arg).c_str());
    }
    if (background == (readyFd >= 0))
        Usage("either --ready-fd or --background");

    if (background) {
        try {
            vekmount::MountDisc(outputDir, mountPoint, false, options);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
        return 0;
    }

    ::alarm(300);  // a server nobody stops ends by itself
    try {
        vekmount::DiscMount mount(outputDir, mountPoint, options);
        WriteAll(readyFd, "R");
        ::close(readyFd);
        readyFd = -1;
        if (holdFd >= 0) {
            // Ends at the close, or with EINTR at a handled signal.
            char byte = 0;
            const ssize_t got = ::read(holdFd, &byte, 1);
            static_cast<void>(got);
            ::close(holdFd);
        }
        mount.Serve();
        return 0;
    } catch (const std::exception& error) {
        if (readyFd >= 0)
            WriteAll(readyFd, std::string("E") + error.what());
        else
            std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
