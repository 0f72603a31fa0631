#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/platform.h"

class FileNode;

// Examines the host files of the walk's file nodes (FileNode::ExamineSource)
// on worker threads while the walk goes on: on a tree of small files, one
// stat by full path per file is most of what the walk costs. A node whose
// file the layout examined already takes that status instead
// (FileNode::TakeSourceStatus), which leaves the checks of its size.
//
// The walk hands the nodes over in its own order. Finish waits for all of
// them and raises what the first of them to fail raised, in that order, so a
// build fails with the error that examining each file in turn would have met
// first. A walk of a few hundred files stays on the calling thread.
class SourceExaminer {
public:
    SourceExaminer();
    SourceExaminer(const SourceExaminer&) = delete;
    SourceExaminer& operator=(const SourceExaminer&) = delete;
    // Waits for the workers: the nodes handed over must outlive the examiner.
    ~SourceExaminer();

    // node has its source path; its entry record is the examiner's until Finish.
    void Examine(FileNode* node);
    // The same for a node whose file the host reported as known.
    void Examine(FileNode* node, const HostFileStatus& known);
    // Examines the nodes still waiting and waits for every one; then raises
    // the failure of the first node, in the order handed over, that failed.
    // May be called again: it raises the same failure.
    void Finish();

private:
    struct Item {
        FileNode* node;
        bool hasKnown;
        HostFileStatus known;
    };
    struct Batch {
        uint64_t first = 0;  // position of nodes[0] in the order handed over
        std::vector<Item> nodes;
    };

    void Add(const Item& item);

    // Queues the waiting nodes for the workers, starting them the first time.
    void Submit();
    void StartWorkers();
    void StopWorkers();
    void Work();
    void ExamineBatch(const Batch& batch);

    // The nodes not yet queued; its first is the count handed over before them.
    Batch pending_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<Batch> queue_;
    bool closing_ = false;
    std::vector<std::thread> workers_;
    bool workersTried_ = false;
    // The earliest failure in the order handed over.
    uint64_t failedAt_ = UINT64_MAX;
    std::exception_ptr failure_;
};
