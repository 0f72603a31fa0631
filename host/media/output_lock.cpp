#include "media/output_lock.h"

#include "media/media_error.h"
#include "vekudfs/quote.h"

#include <cerrno>
#include <string>
#include <string_view>

namespace vekmedia {

namespace {

using vekudfs::Quoted;

std::string ErrnoText(int error) {
    return vekplatform::ErrorText(error);
}

// The lock file names the last build on its first line and the mounts after it;
// more than this is not read for a message.
constexpr size_t kMostRead = 1 << 20;

std::string ReadLockFile(const vekplatform::File& file) {
    std::string text;
    char chunk[4096];
    while (text.size() < kMostRead) {
        size_t got = 0;
        if (file.ReadAt(chunk, sizeof chunk, text.size(), got) != 0 || got == 0)
            break;
        text.append(chunk, got);
    }
    return text;
}

// A process id as the lock file holds it (pid_max is at most 2^22).
bool IsNumber(std::string_view text) {
    return !text.empty() && text.size() <= 7 && text[0] != '0' &&
           text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool Alive(std::string_view pid) {
    return vekplatform::ProcessRuns(std::stol(std::string(pid)));
}

// " (process N)" for the build named on the first line, or nothing.
std::string BuildHolder(const std::string& text) {
    std::string_view pid = std::string_view(text).substr(0, text.find('\n'));
    while (!pid.empty() && pid.back() == ' ')
        pid.remove_suffix(1);
    return IsNumber(pid) ? " (process " + std::string(pid) + ")" : "";
}

// "is mounted on '/mnt' by vekudfs mount (process N)" for the last mount line
// of a process that still runs, or nothing. A line is "mount PID 'POINT'".
std::string MountHolder(const std::string& text) {
    std::string found;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            break;  // a line still being written
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (!line.starts_with("mount "))
            continue;
        line.remove_prefix(6);
        size_t blank = line.find(' ');
        if (blank == std::string_view::npos)
            continue;
        std::string_view pid = line.substr(0, blank);
        if (!IsNumber(pid) || !Alive(pid))
            continue;
        std::string point(line.substr(blank + 1));
        found = "is mounted on " + point + " by vekudfs mount (process " + std::string(pid) +
                "); unmount it first (vekudfs unmount " + point + ")";
    }
    return found;
}

// The build's process id, for the text a second build shows; a failure here leaves the lock held.
void NameTheBuild(const vekplatform::File& file) {
    std::string pid = std::to_string(vekplatform::ProcessId()) + "\n";
    if (file.Resize(0) == 0)
        file.WriteAllAt(pid.data(), pid.size(), 0);
}

}  // namespace

OutputLock::OutputLock(const std::string& outputDir, Mode mode)
    : path_(vekplatform::JoinPath(outputDir, kLockFileName)) {
    using vekplatform::LockKind;
    const bool shared = mode == Mode::Shared;
    // A reader appends its line, so that readers at once do not overwrite each other's.
    vekplatform::OpenOptions options;
    options.access = vekplatform::OpenOptions::Access::ReadWrite;
    options.create = vekplatform::OpenOptions::Create::IfMissing;
    options.noFollow = true;
    options.append = shared;
    int error = file_.Open(path_, options);
    if (error != 0 && shared && (error == EACCES || error == EROFS)) {
        vekplatform::OpenOptions readOnly;
        readOnly.noFollow = true;
        error = file_.Open(path_, readOnly);
    }
    if (error != 0) {
        throw MediaError(MediaError::Kind::Io, "cannot create the lock file " + Quoted(path_) + ": " +
                                                   ErrnoText(error) +
                                                   (error == ENOENT ? " (does the output folder exist?)" : ""));
    }
    error = file_.TryLock(shared ? LockKind::Shared : LockKind::Exclusive);
    if (error == 0) {
        if (!shared)
            NameTheBuild(file_);
        return;
    }
    // Refused a build: a shared lock shows whether readers hold the folder
    // rather than a build. When it is granted, the holder may also have just
    // let go; the exclusive lock is then tried once more.
    bool readers = false;
    if (error == EWOULDBLOCK && !shared && file_.TryLock(LockKind::Shared) == 0) {
        if (file_.TryLock(LockKind::Exclusive) == 0) {
            NameTheBuild(file_);
            return;
        }
        readers = true;
    }
    std::string text = error == EWOULDBLOCK ? ReadLockFile(file_) : "";
    file_.Close();
    if (error != EWOULDBLOCK)
        throw MediaError(MediaError::Kind::Io, "cannot lock " + Quoted(path_) + ": " + ErrnoText(error));
    if (!readers)
        throw MediaError(MediaError::Kind::Busy,
                         "another build" + BuildHolder(text) + " is writing into the output folder " +
                             Quoted(outputDir) + "; wait for it to finish or choose another output folder");
    std::string mount = MountHolder(text);
    throw MediaError(MediaError::Kind::Busy,
                     "the output folder " + Quoted(outputDir) + " is in use: its disc " +
                         (mount.empty() ? "is being read (by vekudfs export or mount); wait for it to finish"
                                        : mount));
}

// Closing the last handle (file_'s) releases the lock.
OutputLock::~OutputLock() = default;

void OutputLock::AnnounceMount(const std::string& mountPoint) noexcept {
    try {
        // One write of a line opened for appending: mounts at once add whole lines.
        std::string line = "mount " + std::to_string(vekplatform::ProcessId()) + " " + Quoted(mountPoint) + "\n";
        file_.WriteAll(line.data(), line.size());
    } catch (...) {
        // Out of memory: the refusal of a build then names no mount, and is a refusal all the same.
    }
}

}  // namespace vekmedia
