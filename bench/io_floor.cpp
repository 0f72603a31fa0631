// The machine's floor for a build of a tree: what no build of it can do
// without, done as fast as this machine does it.
//
//     io_floor TREE OUTPUT BYTES [THREADS]
//
// 1. Reads every folder of TREE and examines every entry (fstatat relative
//    to its open folder, the link's own status), on THREADS threads
//    (default 8) that share the folders as they find them.
// 2. Writes BYTES bytes (udfs.bin's size) into OUTPUT in 1 MiB writes,
//    replacing a file of that name, and closes it (no sync: a build does
//    not wait for its image to reach the disk either).
//
// Prints "files N folders M stat S write W" (seconds) on standard output;
// exit status 1 when a folder or the output cannot be used.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Folders waiting to be read, shared by the threads; the walk is over when
// none waits and no thread is reading one.
class FolderQueue {
public:
    explicit FolderQueue(std::string root) { waiting_.push_back(std::move(root)); }

    bool Take(std::string& folder) {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return !waiting_.empty() || reading_ == 0; });
        if (waiting_.empty())
            return false;
        folder = std::move(waiting_.front());
        waiting_.pop_front();
        ++reading_;
        return true;
    }
    void Done(std::vector<std::string>& found) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (std::string& folder : found)
                waiting_.push_back(std::move(folder));
            --reading_;
        }
        wake_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> waiting_;
    unsigned reading_ = 0;
};

std::atomic<uint64_t> files{0};
std::atomic<uint64_t> folders{0};
std::atomic<bool> failed{false};

void Walk(FolderQueue& queue) {
    std::string path;
    while (queue.Take(path)) {
        std::vector<std::string> found;
        const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
        if (dir == nullptr) {
            std::fprintf(stderr, "io_floor: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
            failed = true;
            if (fd >= 0)
                close(fd);
        } else {
            ++folders;
            while (const dirent* entry = readdir(dir)) {
                if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                    continue;
                struct stat info;
                if (fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                    failed = true;
                    continue;
                }
                if (S_ISDIR(info.st_mode))
                    found.push_back(path + "/" + entry->d_name);
                else
                    ++files;
            }
            closedir(dir);
        }
        queue.Done(found);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: io_floor TREE OUTPUT BYTES [THREADS]\n");
        return 2;
    }
    const uint64_t bytes = std::strtoull(argv[3], nullptr, 10);
    const unsigned threads = argc == 5 ? static_cast<unsigned>(std::atoi(argv[4])) : 8;

    const Clock::time_point statStart = Clock::now();
    FolderQueue queue(argv[1]);
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < threads; ++i)
        workers.emplace_back([&queue] { Walk(queue); });
    Walk(queue);
    for (std::thread& worker : workers)
        worker.join();
    const double stat = Since(statStart);

    const Clock::time_point writeStart = Clock::now();
    unlink(argv[2]);
    const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        std::fprintf(stderr, "io_floor: cannot create %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    std::vector<char> buffer(1 << 20, '\1');
    for (uint64_t done = 0; done < bytes;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), bytes - done));
        const ssize_t wrote = write(out, buffer.data(), want);
        if (wrote <= 0) {
            std::fprintf(stderr, "io_floor: cannot write %s: %s\n", argv[2], std::strerror(errno));
            return 1;
        }
        done += static_cast<uint64_t>(wrote);
    }
    if (close(out) != 0)
        return 1;
    const double write = Since(writeStart);

    std::printf("files %llu folders %llu stat %.4f write %.4f\n", static_cast<unsigned long long>(files.load()),
                static_cast<unsigned long long>(folders.load()), stat, write);
    return failed ? 1 : 0;
}
