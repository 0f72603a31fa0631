/*
 * Gathers file nodes into batches of 256 and has each batch examined by worker threads that take
 * it from a queue or, when none run, by the calling thread. Adding and finishing belong to one
 * thread, as pending_ and workers_ are used without the lock; mutex_ guards the queue, closing_
 * and the recorded failure. Each batch carries its first node's position, so the earliest failure
 * wins whatever order the batches end in.
 */
#include "maker/source_examiner.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "maker/entry_node.h"

namespace {

// Nodes handed to a worker at a time; a walk of fewer never starts one.
constexpr std::size_t kBatchSize = 256;
constexpr unsigned kMostWorkers = 8;

}  // namespace

SourceExaminer::SourceExaminer() {
    pending_.nodes.reserve(kBatchSize);
}

SourceExaminer::~SourceExaminer() {
    StopWorkers();
}

void SourceExaminer::Examine(FileNode* node) {
    Add(Item{node, false, {}});
}

void SourceExaminer::Examine(FileNode* node, const HostFileStatus& known) {
    Add(Item{node, true, known});
}

void SourceExaminer::Add(const Item& item) {
    pending_.nodes.push_back(item);
    if (pending_.nodes.size() == kBatchSize)
        Submit();
}

void SourceExaminer::Finish() {
    if (workers_.empty()) {
        ExamineBatch(pending_);
        pending_.first += pending_.nodes.size();
        pending_.nodes.clear();
    } else {
        Submit();
        StopWorkers();
    }
    // No lock is needed here: the workers have been joined or never ran.
    if (failure_)
        std::rethrow_exception(failure_);
}

void SourceExaminer::Submit() {
    if (pending_.nodes.empty())
        return;
    if (!workersTried_)
        StartWorkers();
    Batch batch;
    batch.nodes.reserve(kBatchSize);
    std::swap(batch, pending_);
    // The swap leaves pending_ with a first of 0, so the count is carried on: 0, then 256, then
    // 512.
    pending_.first = batch.first + batch.nodes.size();
    if (workers_.empty()) {
        // No thread could be started: the walk examines its files itself.
        ExamineBatch(batch);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(batch));
    }
    queued_.notify_one();
}

void SourceExaminer::StartWorkers() {
    workersTried_ = true;
    const unsigned count = std::min(kMostWorkers, std::thread::hardware_concurrency());
    // hardware_concurrency may return 0 when the number is unknown; 0 or 1 leaves workers_ empty,
    // and 12 gives 8 workers.
    if (count < 2)
        return;
    try {
        for (unsigned i = 0; i < count; ++i)
            workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
        // Fewer workers than planned still take every batch.
    }
}

void SourceExaminer::StopWorkers() {
    if (workers_.empty())
        return;
    {
        // Set under the lock, so that a worker about to wait cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    queued_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
    workers_.clear();
}

void SourceExaminer::Work() {
    for (;;) {
        Batch batch;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            queued_.wait(lock, [this] { return closing_ || !queue_.empty(); });
            // Closing still empties the queue first.
            if (queue_.empty())
                return;
            batch = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs outside the lock: workers examine in parallel, and ExamineBatch locks mutex_ itself
        // on a failure.
        ExamineBatch(batch);
    }
}

void SourceExaminer::ExamineBatch(const Batch& batch) {
    for (std::size_t i = 0; i < batch.nodes.size(); ++i) {
        try {
            const Item& item = batch.nodes[i];
            if (item.hasKnown)
                item.node->TakeSourceStatus(item.known);
            else
                item.node->ExamineSource();
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            // A failure at position 700 recorded first gives way to one at 300; one at 900 is then
            // dropped.
            if (batch.first + i < failedAt_) {
                failedAt_ = batch.first + i;
                failure_ = std::current_exception();
            }
            // Later nodes of the batch cannot fail earlier.
            return;
        }
    }
}
