#pragma once

// Examining many source files on a few threads: the files of each folder in
// runs, the runs shared by the threads (path lookups in the kernel run in
// parallel), the calling thread among them.

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

#include "platform/shared_work.h"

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
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t workers = std::min<size_t>({files / kFilesPerWorker, runs.size(), cores, kMaxWorkers});
    vekplatform::ShareWork(runs.size(), workers, [&](size_t r) noexcept { examine(runs[r]); });
}

}  // namespace vekmedia
