#pragma once

// Helpers for the mount tests: a disc served by a child process, a guard that
// takes down whatever is still mounted on a test's mount point, a watchdog so
// that no test waits forever on a file system that stopped answering, and a
// program runner with a time limit.
//
// The serving processes run mount_test_server (VEKMOUNT_TEST_SERVER), never a
// fork of the test: the watchdog is a thread, and a forked child may hang on
// a lock that thread held when it was forked.

#include "mount/disc_mount.h"
#include "mount/mount_point.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef VEKMOUNT_TEST_SERVER
#error "VEKMOUNT_TEST_SERVER names the mount_test_server program"
#endif

extern char** environ;

namespace vekmount::test {

using Clock = std::chrono::steady_clock;

// Why the FUSE tests cannot run here, or empty when they can.
inline std::string FuseMissing() {
    FuseEnvironment environment = FuseEnvironment::Host();
    environment.privileged = false;  // fusermount3 is wanted too: the unmount tests use it
    try {
        CheckFuseAvailable(environment);
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

#define SKIP_WITHOUT_FUSE()                                         \
    do {                                                            \
        const std::string missing = ::vekmount::test::FuseMissing(); \
        if (!missing.empty())                                       \
            GTEST_SKIP() << missing;                                \
    } while (false)

// The processes whose parent is this one; one that is just ending may be missing.
inline std::vector<pid_t> ChildProcesses() {
    std::vector<pid_t> children;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return children;
    while (dirent* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        // Read with one read call: a process that ends meanwhile gives an error (ESRCH), not an exception.
        const int fd = ::open(("/proc/" + std::string(entry->d_name) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char text[1024];
        const ssize_t got = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (got <= 0)
            continue;
        const std::string stat(text, static_cast<size_t>(got));
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == ::getpid())
            children.push_back(pid);
    }
    ::closedir(proc);
    return children;
}

inline bool MountedOn(const std::string& mountPoint) {
    return FindMount(ReadMountTable(), mountPoint).has_value();
}

// Waits up to limit for a condition, checking it every 10 ms.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Waits for a child up to limit; returns its wait status, or nullopt when it is still running.
inline std::optional<int> WaitForChild(pid_t pid, std::chrono::milliseconds limit) {
    int status = 0;
    std::optional<int> result;
    WaitFor(
        [&] {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid || (done < 0 && errno == ECHILD)) {
                result = status;
                return true;
            }
            return false;
        },
        limit);
    return result;
}

// Takes down what is left on the mount point: detaches our mounts there and
// kills and reaps every child process of this one (the serving processes). A
// watchdog does the same from its own thread once the time limit has passed,
// so that a read blocked on a server that stopped answering fails instead of
// hanging the test: a killed server's pending requests are answered with errors.
class MountGuard {
public:
    explicit MountGuard(std::string mountPoint, std::chrono::seconds limit = std::chrono::seconds(120))
        : mountPoint_(std::move(mountPoint)) {
        // A server that went into the background is adopted by this process, so it can be reaped.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        watchdog_ = std::thread([this, limit] {
            std::unique_lock lock(mutex_);
            if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
                ADD_FAILURE() << "the test ran out of time; the servers are killed";
                TakeDown();
            }
        });
    }
    ~MountGuard() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        watchdog_.join();
        TakeDown();
    }
    MountGuard(const MountGuard&) = delete;
    MountGuard& operator=(const MountGuard&) = delete;

    void TakeDown() {
        for (int round = 0; round < 8 && MountedOn(mountPoint_); ++round)
            ::umount2(mountPoint_.c_str(), MNT_DETACH);
        for (pid_t child : ChildProcesses()) {
            ::kill(child, SIGTERM);
            if (!WaitForChild(child, std::chrono::seconds(5))) {
                ::kill(child, SIGKILL);
                WaitForChild(child, std::chrono::seconds(5));
            }
        }
        // A server that was ending while the list was made is missing from it
        // (its stat cannot be read then): reaped here, so that no later test
        // of this process counts it among its own.
        WaitFor([] { return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }, std::chrono::seconds(5));
    }

private:
    std::string mountPoint_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread watchdog_;
};

// Starts mount_test_server with the arguments after the two paths; the
// descriptors in keep stay open in it, all others of this process are closed
// on exec. Returns its pid, or -1 when it cannot be started.
inline pid_t StartServer(const std::string& outputDir, const std::string& mountPoint,
                         const std::vector<std::string>& more, const std::vector<int>& keep = {}) {
    std::vector<std::string> args = {VEKMOUNT_TEST_SERVER, outputDir, mountPoint};
    args.insert(args.end(), more.begin(), more.end());
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Only this thread starts programs, so no other program inherits these while they are open to exec.
    for (int fd : keep)
        ::fcntl(fd, F_SETFD, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        pid = -1;
    for (int fd : keep)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return pid;
}

// A disc served in the foreground by a child process: mounted when the
// constructor returns with Ready(), or Error() says why not. A held server
// waits, mounted, before it serves, until Release() (or a handled signal).
class ServedDiscProcess {
public:
    ServedDiscProcess(const std::string& outputDir, const std::string& mountPoint,
                      MountOptions options = {}, bool held = false) {
        int ready[2];
        int hold[2] = {-1, -1};
        if (::pipe2(ready, O_CLOEXEC) != 0 || (held && ::pipe2(hold, O_CLOEXEC) != 0))
            throw std::runtime_error("pipe failed");
        std::vector<std::string> more = {"--image", options.imageName, "--ready-fd", std::to_string(ready[1])};
        std::vector<int> keep = {ready[1]};
        if (options.handleSignals)
            more.push_back("--signals");
        if (options.share)
            more.push_back("--share");
        if (held) {
            more.insert(more.end(), {"--hold-fd", std::to_string(hold[0])});
            keep.push_back(hold[0]);
        }
        pid_ = StartServer(outputDir, mountPoint, more, keep);
        ::close(ready[1]);
        if (held) {
            ::close(hold[0]);
            release_ = hold[1];
        }
        std::string said;
        pollfd wait{ready[0], POLLIN, 0};
        const auto end = Clock::now() + std::chrono::seconds(30);
        while (pid_ > 0 && Clock::now() < end) {
            if (::poll(&wait, 1, 100) <= 0)
                continue;
            char chunk[1024];
            const ssize_t got = ::read(ready[0], chunk, sizeof chunk);
            if (got <= 0)
                break;
            said.append(chunk, static_cast<size_t>(got));
            if (said == "R")
                break;
        }
        ::close(ready[0]);
        ready_ = said == "R";
        error_ = pid_ <= 0        ? "the server could not be started"
                 : said.empty() ? "the server said nothing"
                                : said.substr(1);
    }
    ~ServedDiscProcess() { Release(); }
    ServedDiscProcess(const ServedDiscProcess&) = delete;
    ServedDiscProcess& operator=(const ServedDiscProcess&) = delete;

    bool Ready() const { return ready_; }
    const std::string& Error() const { return error_; }
    pid_t Pid() const { return pid_; }

    // Lets a held server go on to serve.
    void Release() {
        if (release_ >= 0)
            ::close(release_);
        release_ = -1;
    }

    // The child's wait status once it has ended, or nullopt after limit.
    std::optional<int> WaitForExit(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return WaitForChild(pid_, limit);
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool ready_ = false;
    std::string error_;
};

// Mounts as "vekudfs mount" does without --foreground, in a child process:
// its wait status once it has returned (the server then serves on in the
// background, adopted by this process), or nullopt after limit.
inline std::optional<int> MountInTheBackground(const std::string& outputDir, const std::string& mountPoint,
                                               std::chrono::seconds limit = std::chrono::seconds(30)) {
    const pid_t caller = StartServer(outputDir, mountPoint, {"--background"});
    if (caller <= 0)
        return std::nullopt;
    return WaitForChild(caller, limit);
}

// Runs a program (no shell) with a time limit; returns its exit status, or -1
// when it did not finish in time (it is killed then).
inline int RunProgram(const std::vector<std::string>& args,
                      std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    std::optional<int> status = WaitForChild(pid, limit);
    if (!status) {
        ::kill(pid, SIGKILL);
        WaitForChild(pid, std::chrono::seconds(5));
        return -1;
    }
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

}  // namespace vekmount::test
