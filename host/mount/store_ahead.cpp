/*
 * Watches the reads of an image and has worker threads push the part that should be read next.
 * NoteRead, on the reading thread, assigns each read to a stream and queues chunk offsets once
 * that stream has read enough in order. Work takes the offsets out and calls push_ with the lock
 * released. Streams, queue and counters are shared under mutex_, and once Stop has run, NoteRead
 * does nothing.
 */
#include "mount/store_ahead.h"

#include <algorithm>
#include <exception>

namespace vekmount {

StoreAhead::StoreAhead(uint64_t imageSize, Push push, StoreAheadSizes sizes)
    : imageSize_(imageSize), push_(std::move(push)), sizes_(sizes) {}

StoreAhead::~StoreAhead() {
    Stop();
}

void StoreAhead::NoteRead(uint64_t offset, size_t length) {
    const uint64_t end = std::min(imageSize_, offset + length);
    std::lock_guard lock(mutex_);
    if (stopping_)
        return;
    ++clock_;
    Stream* stream = nullptr;
    for (Stream& candidate : streams_) {
        const uint64_t front = std::max(candidate.reach, candidate.pushedTo);
        // Adding inOrder to offset, not subtracting it from reach, avoids wrapping below zero near
        // the image's start. With the default sizes, reach 10 MiB and pushedTo 74 MiB, reads
        // starting from 6 to 78 MiB belong here.
        if (candidate.lastUse != 0 && offset + sizes_.inOrder >= candidate.reach && offset <= front + sizes_.inOrder) {
            stream = &candidate;
            break;
        }
    }
    if (stream == nullptr) {
        // A new reader, or one that jumped: it takes the place of the stream unused longest.
        stream = std::min_element(std::begin(streams_), std::end(streams_),
                                  [](const Stream& a, const Stream& b) { return a.lastUse < b.lastUse; });
        *stream = Stream{end, 0, end, 0};
    }
    stream->lastUse = clock_;
    stream->reach = std::max(stream->reach, end);
    stream->inOrder += length;
    // The reader got ahead of the pushes: its own read-ahead has what lies behind.
    stream->pushedTo = std::max(stream->pushedTo, stream->reach);
    if (stream->inOrder < sizes_.inOrder)
        return;
    const uint64_t want = std::min(imageSize_, stream->reach + sizes_.window);
    if (stream->pushedTo >= want)
        return;
    // After a first 4 MiB read from 0, the default sizes queue 4 to 68 MiB as 256 chunks.
    for (uint64_t at = stream->pushedTo; at < want; at += sizes_.chunk)
        queue_.push_back(at);
    stream->pushedTo = want;
    if (threads_.empty()) {
        for (unsigned i = 0; i < sizes_.threads; ++i)
            threads_.emplace_back([this] { Work(); });
    }
    wake_.notify_all();
}

// The caller must hold mutex_.
bool StoreAhead::StillAhead(uint64_t offset) const {
    for (const Stream& stream : streams_) {
        if (stream.lastUse != 0 && stream.reach >= offset + sizes_.chunk && offset + sizes_.window >= stream.reach)
            return false;  // read already
    }
    return true;
}

void StoreAhead::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_)
            return;
        const uint64_t offset = queue_.front();
        queue_.pop_front();
        if (!StillAhead(offset))
            continue;
        const size_t length = static_cast<size_t>(std::min<uint64_t>(sizes_.chunk, imageSize_ - offset));
        // Counted before the lock is released, so that Pause cannot see zero while a push is about
        // to start.
        ++pushing_;
        lock.unlock();
        bool pushed = true;
        try {
            push_(offset, length);
        } catch (const std::exception&) {
            pushed = false;
        }
        lock.lock();
        --pushing_;
        if (!pushed)
            ++failedPushes_;
        idle_.notify_all();
    }
}

void StoreAhead::Pause() {
    std::unique_lock lock(mutex_);
    queue_.clear();
    for (Stream& stream : streams_)
        stream = Stream{};
    idle_.wait(lock, [this] { return pushing_ == 0; });
}

void StoreAhead::Stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
        // The threads are joined without the lock, which they need to return; a second Stop finds
        // none left.
        threads.swap(threads_);
    }
    wake_.notify_all();
    for (std::thread& thread : threads)
        thread.join();
}

uint64_t StoreAhead::FailedPushes() const {
    std::lock_guard lock(mutex_);
    return failedPushes_;
}

}  // namespace vekmount
