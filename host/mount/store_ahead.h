#pragma once

// Filling the kernel's page cache ahead of a reader that reads the image in
// order.
//
// FUSE files get their page cache one 4 KiB page at a time, and the kernel
// makes those pages in the reader's own thread: a first read of the image
// spends most of its time allocating and listing pages, not waiting for the
// server. When reads arrive in order, StoreAhead has a few threads of the
// server push the next part of the image into the page cache themselves
// (FUSE's store notification), so that the reader finds its pages made and
// filled, made on several processors at once.
//
// What it pushes is bounded: a window ahead of the furthest read of each
// stream it follows, only for streams that have read a few MiB in order, and
// never for reads that bypass the page cache. A push that fails (a source
// changed, the kernel forgot the file) is dropped: the pages are then read
// the usual way, and such a read reports what is wrong.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vekmount {

struct StoreAheadSizes {
    size_t chunk = 256u << 10;    // bytes of one push
    uint64_t window = 64u << 20;  // bytes pushed ahead of a stream's furthest read
    uint64_t inOrder = 4u << 20;  // bytes a stream reads in order before pushes start
    unsigned threads = 4;         // pushing threads; more contend for the same locks
};

class StoreAhead {
public:
    // Pushes [offset, offset + length) of the image; throws on failure. Called on the pushing threads.
    using Push = std::function<void(uint64_t offset, size_t length)>;

    StoreAhead(uint64_t imageSize, Push push, StoreAheadSizes sizes = {});
    ~StoreAhead();
    StoreAhead(const StoreAhead&) = delete;
    StoreAhead& operator=(const StoreAhead&) = delete;

    // A read of the image served through the page cache; starts the threads at the first push.
    void NoteRead(uint64_t offset, size_t length);
    // Drops the pushes queued and waits for those under way; the streams
    // start again with the next reads. Called when the image's last open
    // file is released: the kernel may forget the file then, and a push to
    // a file it forgot fails (and the FUSE library prints the failure).
    void Pause();
    // Stops pushing and waits for the threads; pushes queued are dropped. Called before the session ends.
    void Stop();

    // Pushes dropped so far.
    uint64_t FailedPushes() const;

private:
    // Reads that follow each other. A reader's own read-ahead sends its
    // requests a few at a time, in any order among the serving threads, so a
    // read belongs to a stream when it starts within inOrder bytes of the
    // stream's furthest read or of the end of its pushes.
    struct Stream {
        uint64_t reach = 0;     // end of the furthest read
        uint64_t inOrder = 0;   // bytes read in order so far
        uint64_t pushedTo = 0;  // end of what is pushed or queued
        uint64_t lastUse = 0;
    };
    static constexpr size_t kStreams = 4;

    void Work();
    bool StillAhead(uint64_t offset) const;

    const uint64_t imageSize_;
    const Push push_;
    const StoreAheadSizes sizes_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;  // a push under way ended
    unsigned pushing_ = 0;          // pushes under way
    Stream streams_[kStreams];
    uint64_t clock_ = 0;
    std::deque<uint64_t> queue_;  // offsets of chunks to push
    std::vector<std::thread> threads_;
    bool stopping_ = false;
    uint64_t failedPushes_ = 0;
};

}  // namespace vekmount
