#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

// The names of the walk's files, one after another in blocks of 64 KiB
// instead of one heap allocation each. A name stays where it is until the
// store goes.
class NameStore {
public:
    // A copy of the length characters at text, with a terminating zero.
    const char* Keep(const char* text, std::size_t length) {
        const std::size_t need = length + 1;
        if (need > room_) {
            const std::size_t size = need > kBlockBytes ? need : kBlockBytes;
            blocks_.push_back(std::make_unique<char[]>(size));
            next_ = blocks_.back().get();
            room_ = size;
        }
        char* kept = next_;
        std::memcpy(kept, text, length);
        kept[length] = '\0';
        next_ += need;
        room_ -= need;
        return kept;
    }

private:
    static constexpr std::size_t kBlockBytes = 64 * 1024;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* next_ = nullptr;
    std::size_t room_ = 0;
};
