#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/list.h"

class DirectoryNode;

// Makes the identifiers of every directory of the list, sealed, on a thread
// of its own, while the caller writes the file entries and then takes them
// directory by directory in the list's order: making them is most of what
// writing the directories costs, and the caller mostly waits for the image
// file then. The thread stays a few megabytes ahead of the caller.
//
// Each identifier is sealed for the block in which it starts: the entry's
// block for identifiers embedded in it, after the entry's EntryWriteSize
// bytes, else the directory's first data block. The thread reads the
// directories, their identifiers and their targets' names and entry blocks,
// all final once the layout is complete, and seals the identifiers; nothing
// else may use the identifiers until the last directory has been taken or the
// maker is destroyed. Without a thread the caller makes each directory's
// identifiers itself when it takes them.
class IdentifiersAhead {
public:
    explicit IdentifiersAhead(List<DirectoryNode>& directories);
    IdentifiersAhead(const IdentifiersAhead&) = delete;
    IdentifiersAhead& operator=(const IdentifiersAhead&) = delete;
    // Stops the thread after the directory it is making.
    ~IdentifiersAhead();

    // The identifiers of the next directory of the list, as the bytes to
    // write one after the other; raises what making them raised.
    std::vector<unsigned char> Next();

private:
    struct Made {
        std::vector<unsigned char> bytes;
        std::exception_ptr failure;
    };

    // The directory's identifiers, sealed, one after the other.
    static std::vector<unsigned char> Make(DirectoryNode& directory);
    void Run();

    List<DirectoryNode>& directories_;
    ListPosition next_;  // the next directory to make: the thread's once it runs
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Made> made_;
    std::size_t heldBytes_ = 0;  // in made_
    bool stopping_ = false;
    std::thread thread_;
};
