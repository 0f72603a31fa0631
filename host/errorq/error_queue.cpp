/*
 * Keeps submitted errors in one process-wide list, oldest first, behind a mutex that each member
 * locks before it touches the list.
 */
#include "vekudfs/error_queue.h"

#include <mutex>

namespace {

std::mutex& QueueMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<ErrorEntry>& Queue() {
    static std::vector<ErrorEntry> entries;
    return entries;
}

}  // namespace

bool CErrorQueue::SubmitError(unsigned code, CError::ESeverity severity, const char* text) {
    ErrorEntry entry{code, severity, std::nullopt};
    if (text != nullptr)
        entry.text = std::string(text);
    std::lock_guard lock(QueueMutex());
    Queue().push_back(std::move(entry));
    return true;
}

std::vector<ErrorEntry> CErrorQueue::Entries() {
    std::lock_guard lock(QueueMutex());
    return Queue();
}

std::vector<ErrorEntry> CErrorQueue::Take() {
    std::lock_guard lock(QueueMutex());
    std::vector<ErrorEntry> taken;
    // Swapping empties the queue under the same lock, so an error submitted meanwhile is neither
    // lost nor returned twice.
    taken.swap(Queue());
    return taken;
}

void CErrorQueue::Clear() {
    std::lock_guard lock(QueueMutex());
    Queue().clear();
}
