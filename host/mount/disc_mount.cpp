// The FUSE server of a mounted disc. Its calls (the FUSE session, pipes for
// spliced replies, the fork into the background, fusermount3, the system log)
// exist only where FUSE does, so they stay here rather than in host/platform.
#define FUSE_USE_VERSION FUSE_MAKE_VERSION(3, 12)
#include "mount/disc_mount.h"

#include "media/disc_reader.h"
#include "media/media_error.h"
#include "media/output_lock.h"
#include "media/registration.h"
#include "mount/image_reads.h"
#include "mount/mount_error.h"
#include "mount/store_ahead.h"
#include "vekudfs/quote.h"

#include <fuse_lowlevel.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

using vekudfs::Quoted;

extern char** environ;

namespace vekmount {

namespace {

constexpr fuse_ino_t kImageInode = 2;

// The file system never changes while it is mounted, so the kernel may keep
// names and attributes as long as it likes.
constexpr double kCacheSeconds = 86400.0;

// libfuse reports why a mount failed through its log; while mounting, the
// text is kept for the exception instead of going to standard error.
std::mutex logMutex;
std::string* logSink = nullptr;
// A server in the background has no terminal: its lines go to the system log.
bool logToSystem = false;

void CaptureLog(enum fuse_log_level level, const char* format, va_list arguments) {
    char line[1024];
    std::vsnprintf(line, sizeof line, format, arguments);
    std::lock_guard lock(logMutex);
    if (logSink != nullptr)
        *logSink += line;
    else if (logToSystem)
        ::syslog(level, "%s", line);  // libfuse's levels are the system log's
    else
        std::fputs(line, stderr);
}

class LogCapture {
public:
    LogCapture() {
        std::lock_guard lock(logMutex);
        logSink = &text_;
        fuse_set_log_func(CaptureLog);
    }
    ~LogCapture() {
        std::lock_guard lock(logMutex);
        logSink = nullptr;
    }
    // The captured lines as one line, without libfuse's own "fuse: " tags.
    std::string Text() const {
        std::string joined;
        size_t start = 0;
        while (start < text_.size()) {
            size_t end = text_.find('\n', start);
            if (end == std::string::npos)
                end = text_.size();
            std::string line = text_.substr(start, end - start);
            if (line.rfind("fuse: ", 0) == 0)
                line.erase(0, 6);
            if (!line.empty())
                joined += (joined.empty() ? "" : "; ") + line;
            start = end + 1;
        }
        return joined;
    }

private:
    std::string text_;
};

void CheckImageName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos || name.size() > 255)
        throw MountError(MountError::Kind::InvalidArgument,
                         "the image name " + Quoted(name) + " is not a file name: it must be 1 to 255 bytes, "
                         "without \"/\", and neither \".\" nor \"..\"");
}

std::string AbsolutePath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return path;
    std::string text = resolved;
    ::free(resolved);
    return text;
}

}  // namespace

struct ServedDisc {
    ServedDisc(std::unique_ptr<vekmedia::OutputLock> folderLock, vekmedia::Registration registration,
               std::string name, ReadSizes sizes)
        : lock(std::move(folderLock)),
          reader(std::move(registration)),
          reads(reader, sizes),
          imageName(std::move(name)) {}

    // The output folder's lock, shared with other readers, held by the process
    // that serves: a build would rewrite udfs.bin under the image's readers.
    // Empty where no lock file can be made, a folder that cannot be built into.
    std::unique_ptr<vekmedia::OutputLock> lock;
    vekmedia::DiscReader reader;
    ImageReads reads;
    std::string imageName;
    std::string mountPoint;
    ImageAccess access;
    struct stat root {};
    struct stat image {};
    // Pushes the image into the page cache ahead of readers that read it in order.
    std::unique_ptr<StoreAhead> ahead;
    // The image's files opened and not yet released.
    std::atomic<unsigned> openFiles{0};
    bool handleSignals = false;
    bool signalsHandled = false;  // the session's handlers are installed
    fuse_session* session = nullptr;
    bool mounted = false;
};

namespace {

ServedDisc& Served(fuse_req_t request) {
    return *static_cast<ServedDisc*>(fuse_req_userdata(request));
}

const struct stat* AttributesOf(const ServedDisc& state, fuse_ino_t inode) {
    if (inode == FUSE_ROOT_ID)
        return &state.root;
    if (inode == kImageInode)
        return &state.image;
    return nullptr;
}

void OnInit(void* userdata, struct fuse_conn_info* connection) {
    const ServedDisc& state = *static_cast<const ServedDisc*>(userdata);
    connection->max_read = static_cast<unsigned>(state.reads.Sizes().maxRead);
    // Several reads in flight at once: the kernel's read-ahead does not wait for each answer.
    if (connection->capable & FUSE_CAP_ASYNC_READ)
        connection->want |= FUSE_CAP_ASYNC_READ;
    // Replies spliced from a pipe into the FUSE device, pages moved where the kernel can.
    if (state.reads.Sizes().pipeSize != 0)
        connection->want |= connection->capable & (FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE);
}

void OnLookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
    const ServedDisc& state = Served(request);
    fuse_entry_param entry {};
    entry.attr_timeout = kCacheSeconds;
    entry.entry_timeout = kCacheSeconds;  // also for a missing name: remembered as missing
    if (parent != FUSE_ROOT_ID) {
        fuse_reply_err(request, ENOTDIR);
        return;
    }
    if (state.imageName == name) {
        entry.ino = kImageInode;
        entry.attr = state.image;
    }
    fuse_reply_entry(request, &entry);
}

void OnGetAttr(fuse_req_t request, fuse_ino_t inode, struct fuse_file_info*) {
    const struct stat* attributes = AttributesOf(Served(request), inode);
    if (attributes == nullptr)
        fuse_reply_err(request, ENOENT);
    else
        fuse_reply_attr(request, attributes, kCacheSeconds);
}

void OnOpen(fuse_req_t request, fuse_ino_t inode, struct fuse_file_info* file) {
    if (inode != kImageInode) {
        fuse_reply_err(request, inode == FUSE_ROOT_ID ? EISDIR : ENOENT);
        return;
    }
    // The mount is read-only already; this also covers a kernel that lets an open for writing through.
    if ((file->flags & O_ACCMODE) != O_RDONLY || (file->flags & O_TRUNC)) {
        fuse_reply_err(request, EROFS);
        return;
    }
    // The image cannot change while mounted: what the page cache holds stays valid across opens.
    file->keep_cache = 1;
    Served(request).openFiles.fetch_add(1);
    if (fuse_reply_open(request, file) != 0)
        Served(request).openFiles.fetch_sub(1);  // the open was interrupted: no release follows
}

void OnRelease(fuse_req_t request, fuse_ino_t inode, struct fuse_file_info*) {
    // Once the image's last open file is released, pushes ahead stop: the
    // kernel may forget the file then.
    ServedDisc& state = Served(request);
    if (inode == kImageInode && state.openFiles.fetch_sub(1) == 1 && state.ahead)
        state.ahead->Pause();
    fuse_reply_err(request, 0);
}

// The pipe of one serving thread, for replies spliced from the host files.
class ThreadPipe {
public:
    ~ThreadPipe() { Close(); }
    // Opens it at the given size; false when no such pipe can be had.
    bool Ready(size_t size) {
        if (fds_[0] >= 0)
            return true;
        if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
            fds_[0] = fds_[1] = -1;
            return false;
        }
        if (::fcntl(fds_[0], F_SETPIPE_SZ, static_cast<int>(size)) < static_cast<int>(size)) {
            Close();
            return false;
        }
        return true;
    }
    int ReadEnd() const { return fds_[0]; }
    int WriteEnd() const { return fds_[1]; }
    // What a failed reply left in it goes with it; the next read opens a new one.
    void ClearIfUsed() {
        int left = 0;
        if (fds_[0] >= 0 && (::ioctl(fds_[0], FIONREAD, &left) != 0 || left != 0))
            Close();
    }
    void Close() {
        for (int& fd : fds_) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    }

private:
    int fds_[2] = {-1, -1};
};

// Puts [offset, offset + length) of the image into the kernel's page cache,
// the bytes reaching the kernel as a read's do; throws when they cannot.
void PushToPageCache(const ServedDisc& state, uint64_t offset, size_t length) {
    thread_local ThreadPipe pipe;
    const ReadSizes& sizes = state.reads.Sizes();
    int result = 0;
    if (sizes.pipeSize != 0 && pipe.Ready(sizes.pipeSize)) {
        try {
            const size_t got = state.reads.Splice(offset, length, pipe.WriteEnd());
            fuse_bufvec data = FUSE_BUFVEC_INIT(got);
            data.buf[0].flags = FUSE_BUF_IS_FD;
            data.buf[0].fd = pipe.ReadEnd();
            result = fuse_lowlevel_notify_store(state.session, kImageInode, static_cast<off_t>(offset), &data,
                                                FUSE_BUF_SPLICE_MOVE);
            pipe.ClearIfUsed();
        } catch (...) {
            pipe.Close();
            throw;
        }
    } else {
        std::vector<char> buffer(length);
        const size_t got = state.reads.Copy(offset, length, buffer.data());
        fuse_bufvec data = FUSE_BUFVEC_INIT(got);
        data.buf[0].mem = buffer.data();
        result = fuse_lowlevel_notify_store(state.session, kImageInode, static_cast<off_t>(offset), &data,
                                            FUSE_BUF_NO_SPLICE);
    }
    if (result != 0)
        throw std::runtime_error("cannot put the image into the page cache: " + std::string(std::strerror(-result)));
}

void ReplyFailed(fuse_req_t request, const ServedDisc& state, const std::exception& error) {
    const auto* changed = dynamic_cast<const ChangedSource*>(&error);
    if (changed == nullptr)
        fuse_log(FUSE_LOG_ERR, "%s\n", error.what());
    else if (state.reads.FirstReportOf(changed->Path()))
        fuse_log(FUSE_LOG_ERR,
                 "%s; reads of its sectors fail with an I/O error until the disc is unmounted, built again and "
                 "mounted\n",
                 error.what());
    fuse_reply_err(request, EIO);
}

void OnRead(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset, struct fuse_file_info* file) {
    if (inode != kImageInode) {
        fuse_reply_err(request, EISDIR);
        return;
    }
    const ServedDisc& state = Served(request);
    const ReadSizes& sizes = state.reads.Sizes();
    const uint64_t discSize = state.reader.SizeInBytes();
    if (offset < 0 || static_cast<uint64_t>(offset) >= discSize) {
        fuse_reply_buf(request, nullptr, 0);
        return;
    }
    size = static_cast<size_t>(std::min<uint64_t>(size, discSize - static_cast<uint64_t>(offset)));
    if (state.ahead && (file == nullptr || (file->flags & O_DIRECT) == 0))
        state.ahead->NoteRead(static_cast<uint64_t>(offset), size);
    // libfuse copies replies under two pages out of a pipe anyway: those are read into memory here.
    thread_local ThreadPipe pipe;
    if (sizes.pipeSize != 0 && size >= 2 * 4096 && size <= sizes.maxRead && pipe.Ready(sizes.pipeSize)) {
        try {
            const size_t got = state.reads.Splice(static_cast<uint64_t>(offset), size, pipe.WriteEnd());
            fuse_bufvec data = FUSE_BUFVEC_INIT(got);
            data.buf[0].flags = FUSE_BUF_IS_FD;
            data.buf[0].fd = pipe.ReadEnd();
            fuse_reply_data(request, &data, FUSE_BUF_SPLICE_MOVE);
            pipe.ClearIfUsed();
            return;
        } catch (const ImageReads::PipeFull&) {
            pipe.Close();  // copied below instead
        } catch (const std::exception& error) {
            pipe.Close();
            ReplyFailed(request, state, error);
            return;
        }
    }
    // One page-aligned buffer per serving thread, as large as the largest request so far.
    struct Free {
        void operator()(char* p) const { std::free(p); }
    };
    thread_local std::unique_ptr<char, Free> buffer;
    thread_local size_t capacity = 0;
    try {
        if (capacity < size) {
            const size_t rounded = (size + 4095) / 4096 * 4096;
            buffer.reset(static_cast<char*>(std::aligned_alloc(4096, rounded)));
            capacity = buffer ? rounded : 0;
            if (!buffer)
                throw std::bad_alloc();
        }
        const size_t got = state.reads.Copy(static_cast<uint64_t>(offset), size, buffer.get());
        fuse_reply_buf(request, buffer.get(), got);
    } catch (const std::exception& error) {
        ReplyFailed(request, state, error);
    }
}

void OnOpenDir(fuse_req_t request, fuse_ino_t inode, struct fuse_file_info* file) {
    if (inode != FUSE_ROOT_ID)
        fuse_reply_err(request, ENOTDIR);
    else
        fuse_reply_open(request, file);
}

void OnReadDir(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset, struct fuse_file_info*) {
    const ServedDisc& state = Served(request);
    if (inode != FUSE_ROOT_ID) {
        fuse_reply_err(request, ENOTDIR);
        return;
    }
    // Three entries; each entry's offset is the position after it.
    const struct {
        const char* name;
        const struct stat* attributes;
    } entries[] = {{".", &state.root}, {"..", &state.root}, {state.imageName.c_str(), &state.image}};
    std::string buffer(size, '\0');
    size_t used = 0;
    for (off_t index = offset; index < off_t(std::size(entries)); ++index) {
        const size_t needed = fuse_add_direntry(request, buffer.data() + used, size - used,
                                                entries[index].name, entries[index].attributes, index + 1);
        if (needed > size - used)
            break;
        used += needed;
    }
    fuse_reply_buf(request, buffer.data(), used);
}

void OnStatFs(fuse_req_t request, fuse_ino_t) {
    const ServedDisc& state = Served(request);
    struct statvfs info {};
    info.f_bsize = vekmedia::kSectorSize;
    info.f_frsize = vekmedia::kSectorSize;
    info.f_blocks = state.reader.GetRegistration().discSectors;
    info.f_files = 2;
    info.f_namemax = 255;
    fuse_reply_statfs(request, &info);
}

const fuse_lowlevel_ops& Operations() {
    static const fuse_lowlevel_ops operations = [] {
        fuse_lowlevel_ops ops {};
        ops.init = OnInit;
        ops.lookup = OnLookup;
        ops.getattr = OnGetAttr;
        ops.open = OnOpen;
        ops.release = OnRelease;
        ops.read = OnRead;
        ops.opendir = OnOpenDir;
        ops.readdir = OnReadDir;
        ops.statfs = OnStatFs;
        return ops;
    }();
    return operations;
}

void RemoveSignalHandlers(ServedDisc& state) {
    if (state.signalsHandled)
        fuse_remove_signal_handlers(state.session);
    state.signalsHandled = false;
}

struct stat TimesOf(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info;
}

}  // namespace

DiscMount::DiscMount(const std::string& outputDir, const std::string& mountPoint, MountOptions options) {
    CheckImageName(options.imageName);
    // Taken before the registration is read, so that no build starts between
    // the checks and the serving.
    std::unique_ptr<vekmedia::OutputLock> lock;
    try {
        lock = std::make_unique<vekmedia::OutputLock>(outputDir, vekmedia::OutputLock::Mode::Shared);
    } catch (const vekmedia::MediaError& error) {
        if (error.GetKind() != vekmedia::MediaError::Kind::Io)
            throw;
    }
    const std::string mapPath = vekmedia::RegistrationPath(outputDir);
    vekmedia::Registration registration = vekmedia::OpenRegistration(outputDir, options.trustFolder);
    vekmedia::RequireUnchangedSources(registration);
    const std::string resolved = ResolveMountPoint(mountPoint);
    CheckMountPoint(resolved);
    CheckMountPointHidesNothing(resolved, outputDir, registration);
    CheckFuseAvailable(options.fuse);
    if (options.share)
        CheckOthersMayBeLetIn(options.fuse);

    const ReadSizes sizes = ChooseReadSizes();
    state_ = std::make_unique<ServedDisc>(std::move(lock), std::move(registration), options.imageName, sizes);
    ServedDisc& state = *state_;
    state.mountPoint = resolved;
    state.handleSignals = options.handleSignals;
    state.access.group = ::getegid();
    if (options.share)
        state.access = SharedAccess(AccessOfFiles(state.reader.GetRegistration()), ::getegid());

    // The image carries the time of the build's registration, the folder too.
    const struct stat built = TimesOf(mapPath);
    for (struct stat* attributes : {&state.root, &state.image}) {
        attributes->st_uid = ::geteuid();
        attributes->st_gid = ::getegid();
        attributes->st_atim = built.st_mtim;
        attributes->st_mtim = built.st_mtim;
        attributes->st_ctim = built.st_mtim;
    }
    state.root.st_ino = FUSE_ROOT_ID;
    state.root.st_mode = S_IFDIR | state.access.folder;
    state.root.st_nlink = 2;
    state.image.st_ino = kImageInode;
    state.image.st_mode = S_IFREG | state.access.image;
    state.image.st_nlink = 1;
    state.image.st_size = static_cast<off_t>(state.reader.SizeInBytes());
    state.image.st_blocks = static_cast<blkcnt_t>((state.reader.SizeInBytes() + 511) / 512);
    state.image.st_blksize = static_cast<blksize_t>(sizes.maxRead);

    LogCapture log;
    // Read-only for everyone, root included; permissions checked by the kernel
    // from the modes, also for the other users a shared disc lets in; the
    // mount table shows the output folder as the source.
    char* optionText = nullptr;
    const std::string kernelOptions = std::string("ro,default_permissions") +
                                      (options.share ? ",allow_other" : "") +
                                      ",max_read=" + std::to_string(sizes.maxRead) + ",subtype=" + kMountSubtype;
    const bool optionsMade =
        fuse_opt_add_opt(&optionText, kernelOptions.c_str()) == 0 &&
        fuse_opt_add_opt_escaped(&optionText, ("fsname=" + AbsolutePath(outputDir)).c_str()) == 0;
    fuse_args args = FUSE_ARGS_INIT(0, nullptr);
    const bool made = optionsMade && fuse_opt_add_arg(&args, "vekudfs") == 0 &&
                      fuse_opt_add_arg(&args, "-o") == 0 && fuse_opt_add_arg(&args, optionText) == 0;
    ::free(optionText);
    if (made)
        state.session = fuse_session_new(&args, &Operations(), sizeof(fuse_lowlevel_ops), &state);
    fuse_opt_free_args(&args);
    if (state.session == nullptr)
        throw MountError(MountError::Kind::Failed, "cannot set up the FUSE session: " + log.Text());
    // Handled before the file system is there: a signal that arrives between
    // the mount and Serve ends the session, and Serve then unmounts, instead
    // of killing the process and leaving a mount that answers nothing.
    if (state.handleSignals) {
        if (fuse_set_signal_handlers(state.session) != 0) {
            fuse_session_destroy(state.session);
            state.session = nullptr;
            throw MountError(MountError::Kind::Failed, "cannot set up the signal handlers");
        }
        state.signalsHandled = true;
    }
    if (fuse_session_mount(state.session, resolved.c_str()) != 0) {
        RemoveSignalHandlers(state);
        fuse_session_destroy(state.session);
        state.session = nullptr;
        throw MountError(MountError::Kind::Failed,
                         "cannot mount the disc on " + Quoted(resolved) + ": " + log.Text());
    }
    state.mounted = true;
    // Its threads start at its first push, in the process that serves: after the fork into the background.
    state.ahead = std::make_unique<StoreAhead>(state.reader.SizeInBytes(), [&state](uint64_t offset, size_t length) {
        PushToPageCache(state, offset, length);
    });
    if (state.lock)
        state.lock->AnnounceMount(resolved);
}

DiscMount::~DiscMount() {
    if (state_ == nullptr || state_->session == nullptr)
        return;
    if (state_->ahead)
        state_->ahead->Stop();
    if (state_->mounted)
        fuse_session_unmount(state_->session);
    RemoveSignalHandlers(*state_);
    fuse_session_destroy(state_->session);
}

const std::string& DiscMount::MountPoint() const {
    return state_->mountPoint;
}

std::string DiscMount::ImagePath() const {
    return state_->mountPoint + (state_->mountPoint == "/" ? "" : "/") + state_->imageName;
}

uint64_t DiscMount::ImageSize() const {
    return state_->reader.SizeInBytes();
}

const ImageAccess& DiscMount::Access() const {
    return state_->access;
}

void DiscMount::Daemonize() {
    if (fuse_daemonize(0) != 0)
        throw MountError(MountError::Kind::Failed,
                         "cannot go into the background: " + std::string(std::strerror(errno)));
    {
        std::lock_guard lock(logMutex);
        ::openlog("vekudfs", LOG_PID, LOG_DAEMON);
        logToSystem = true;
    }
    // The child holds the lock now, through the descriptor it inherited; a
    // refused build names the process that serves.
    if (state_->lock)
        state_->lock->AnnounceMount(state_->mountPoint);
}

void DiscMount::Serve() {
    ServedDisc& state = *state_;
    fuse_loop_config* config = fuse_loop_cfg_create();
    fuse_loop_cfg_set_clone_fd(config, 0);
    const int result = fuse_session_loop_mt(state.session, config);
    fuse_loop_cfg_destroy(config);
    if (state.ahead)
        state.ahead->Stop();
    RemoveSignalHandlers(state);
    // Ended by a signal, the file system is still mounted; after an unmount
    // libfuse sees the device closed and leaves the mount point alone.
    fuse_session_unmount(state.session);
    state.mounted = false;
    if (result < 0)
        throw MountError(MountError::Kind::Failed, "serving the disc on " + Quoted(state.mountPoint) +
                                                       " failed: " + std::strerror(-result));
}

void MountDisc(const std::string& outputDir, const std::string& mountPoint, bool foreground,
               MountOptions options) {
    DiscMount mount(outputDir, mountPoint, std::move(options));
    if (!foreground)
        mount.Daemonize();
    mount.Serve();
}

namespace {

// Runs fusermount3 -u on the mount point; returns its exit status and what it said.
int RunFusermount(const std::string& program, const std::string& mountPoint, std::string* said) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw MountError(MountError::Kind::Failed, "cannot run " + program + ": " + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::string unmountFlag = "-u";
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), unmountFlag.data(),
                               const_cast<char*>(mountPoint.c_str()), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        throw MountError(MountError::Kind::Failed, "cannot run " + program + ": " + std::strerror(spawned));
    }
    char chunk[512];
    for (;;) {
        const ssize_t got = ::read(pipeFds[0], chunk, sizeof chunk);
        if (got > 0)
            said->append(chunk, static_cast<size_t>(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    while (!said->empty() && (said->back() == '\n' || said->back() == ' '))
        said->pop_back();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

void UnmountDisc(const std::string& mountPoint, const FuseEnvironment& fuse) {
    const std::string resolved = ResolveMountPoint(mountPoint);
    const std::string shown = Quoted(resolved);
    const std::optional<MountEntry> mounted = FindMount(ReadMountTable(), resolved);
    if (!mounted)
        throw MountError(MountError::Kind::NotMounted, "nothing is mounted on " + shown);
    if (mounted->fileSystemType != kMountType)
        throw MountError(MountError::Kind::NotOurs,
                         shown + " holds a " + mounted->fileSystemType +
                             " file system, not a mounted disc; it was left mounted");
    const std::string inUse =
        "the disc on " + shown +
        " is in use: a program still has the image open or works in that folder; close it "
        "and try again";
    if (fuse.privileged) {
        if (::umount2(resolved.c_str(), UMOUNT_NOFOLLOW) == 0)
            return;
        const int error = errno;
        if (error == EBUSY)
            throw MountError(MountError::Kind::Busy, inUse);
        if (error == EINVAL)
            throw MountError(MountError::Kind::NotMounted, "nothing is mounted on " + shown);
        throw MountError(MountError::Kind::Failed, "cannot unmount " + shown + ": " + std::strerror(error));
    }
    const std::string program = FindFusermount(fuse);
    if (program.empty())
        throw MountError(MountError::Kind::FuseUnavailable, "FUSE is not available: " + fuse.fusermount +
                                                                " is not installed (Debian package fuse3)");
    std::string said;
    if (RunFusermount(program, resolved, &said) == 0)
        return;
    if (said.find("busy") != std::string::npos)
        throw MountError(MountError::Kind::Busy, inUse + " (" + said + ")");
    throw MountError(MountError::Kind::Failed, "cannot unmount " + shown + ": " + said);
}

}  // namespace vekmount
