#pragma once

// Examining many source files on a few threads: the files of each folder in
// runs, the runs shared by the threads (path lookups in the kernel run in
// parallel), the calling thread among them.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace vekmedia {

// Sources are examined in runs of at most this many files of one folder, each
// run with one open of the folder.
inline constexpr size_t kFilesPerRun = 2048;
// A thread more for every this many files, up to kMaxWorkers: a small disc is
// examined on the calling thread alone.
inline constexpr size_t kFilesPerWorker = 4096;
inline constexpr size_t kMaxWorkers = 8;

// A run of files of one folder to examine: files [first, end) of it.
struct FileRun {
    size_t folder;
    size_t first;
    size_t end;
};

// Where each folder's files begin when the files of all folders are
// numbered one after another, count(f) in folder f: folders + 1 values, the
// last the number of files.
template <typename CountOf>
std::vector<size_t> FirstFileOf(size_t folders, CountOf count) {
    std::vector<size_t> first(folders + 1, 0);
    for (size_t f = 0; f < folders; ++f)
        first[f + 1] = first[f] + count(f);
    return first;
}

// Splits each folder's count(f) files into runs.
template <typename CountOf>
std::vector<FileRun> RunsOf(size_t folders, CountOf count) {
    std::vector<FileRun> runs;
    for (size_t f = 0; f < folders; ++f)
        for (size_t first = 0; first < count(f); first += kFilesPerRun)
            runs.push_back(FileRun{f, first, std::min(count(f), first + kFilesPerRun)});
    return runs;
}

// Calls examine(run) for every run, on a few threads for many files, the
// calling one among them.
template <typename Examine>
void ExamineRuns(const std::vector<FileRun>& runs, size_t files, Examine examine) noexcept {
    std::atomic<size_t> next{0};
    auto work = [&]() noexcept {
        for (size_t r = next++; r < runs.size(); r = next++)
            examine(runs[r]);
    };
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    size_t workers = std::min<size_t>({files / kFilesPerWorker, runs.size(), cores, kMaxWorkers});
    std::vector<std::thread> threads;
    try {
        for (size_t w = 1; w < workers; ++w)
            threads.emplace_back(work);
    } catch (const std::exception&) {
        // No more threads (or no room to keep one): those started and this one share the runs.
    }
    work();
    for (std::thread& thread : threads)
        thread.join();
}

}  // namespace vekmedia
