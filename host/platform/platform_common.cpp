// The parts of the platform layer that are the same on every system: built
// on the system's own calls in platform_posix.cpp or platform_windows.cpp.
#include "platform/platform.h"

#include <atomic>
#include <cerrno>
#include <string>
#include <utility>

namespace vekplatform {

// The returned File owns the handle and closes it, so the caller must not close it as well.
File File::Adopt(NativeHandle handle) {
    return File(handle);
}

// Nothing is closed here: the caller now owns the handle, and the destructor finds kNoHandle.
NativeHandle File::Release() {
    NativeHandle handle = handle_;
    handle_ = kNoHandle;
    return handle;
}

Folder::Folder(Folder&& other) noexcept : handle_(other.handle_), stream_(other.stream_) {
    other.handle_ = kNoHandle;
    other.stream_ = nullptr;
}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        // The folder held so far is closed before its handles are overwritten, or they would leak.
        Reset();
        handle_ = other.handle_;
        stream_ = other.stream_;
        other.handle_ = kNoHandle;
        other.stream_ = nullptr;
    }
    return *this;
}

Folder::~Folder() {
    Reset();
}

// The atomic counter gives threads of one process different names. For "/out/disc.img", tag "tmp"
// and process 812, the first try is "/out/.disc.img.tmp-812-0"; if a file left by an earlier
// process has that name, EEXIST leads on to "-1". Any other error ends the loop.
int CreateTempBeside(const std::string& finalPath, const char* tag, uint32_t permissions, TempFile& temp) {
    static std::atomic<unsigned> counter{0};
    const std::string folder = DirectoryOf(finalPath);
    const std::string leaf = LeafOf(finalPath);
    OpenOptions options;
    options.access = OpenOptions::Access::Write;
    options.create = OpenOptions::Create::New;
    options.noFollow = true;
    options.permissions = permissions;
    for (;;) {
        std::string name = JoinPath(
            folder, "." + leaf + "." + tag + "-" + std::to_string(ProcessId()) + "-" + std::to_string(counter++));
        int error = temp.file.Open(name, options);
        if (error == 0) {
            temp.path = std::move(name);
            return 0;
        }
        if (error != EEXIST)
            return error;
    }
}

}  // namespace vekplatform
