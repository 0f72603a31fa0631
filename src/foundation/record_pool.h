#pragma once

#include <cstddef>

// Storage for many small objects of one type that come and go together: the
// objects are carved from blocks of 64 KiB instead of taking one heap
// allocation each, whose own bookkeeping would cost more than the object.
// Freed places are reused; the blocks go back to the heap once the last
// object is gone. Serves the class-specific operator new and delete of T.
//
// The pool has no lock: the library builds one image at a time, on the
// thread that calls Build.
template <typename T>
class RecordPool {
public:
    static void* Take() {
        if (freeSlots_ == nullptr)
            AddBlock();
        Slot* slot = freeSlots_;
        freeSlots_ = slot->nextFree;
        ++live_;
        return slot;
    }

    static void Give(void* object) noexcept {
        if (object == nullptr)
            return;
        auto* slot = static_cast<Slot*>(object);
        slot->nextFree = freeSlots_;
        freeSlots_ = slot;
        if (--live_ == 0)
            ReleaseBlocks();
    }

    // Objects taken and not given back.
    static std::size_t Live() { return live_; }
    // Blocks held from the heap.
    static std::size_t Blocks() {
        std::size_t count = 0;
        for (const Block* block = blocks_; block != nullptr; block = block->previous)
            ++count;
        return count;
    }

private:
    // A place for one object; a free place holds the next free one.
    union Slot {
        Slot* nextFree;
        alignas(T) unsigned char object[sizeof(T)];
    };
    static constexpr std::size_t kBlockBytes = 64 * 1024;
    static constexpr std::size_t kSlotsPerBlock = (kBlockBytes - sizeof(void*)) / sizeof(Slot);
    struct Block {
        Block* previous;
        Slot slots[kSlotsPerBlock];
    };

    static void AddBlock() {
        auto* block = new Block;
        block->previous = blocks_;
        blocks_ = block;
        // Handed out in address order.
        for (std::size_t i = kSlotsPerBlock; i-- > 0;) {
            block->slots[i].nextFree = freeSlots_;
            freeSlots_ = &block->slots[i];
        }
    }

    static void ReleaseBlocks() noexcept {
        while (blocks_ != nullptr) {
            Block* previous = blocks_->previous;
            delete blocks_;
            blocks_ = previous;
        }
        freeSlots_ = nullptr;
    }

    static inline Block* blocks_ = nullptr;
    static inline Slot* freeSlots_ = nullptr;
    static inline std::size_t live_ = 0;
};
