#include "maker/identifiers_ahead.h"

#include <system_error>

#include "maker/directory_node.h"
#include "udf/constants.h"

namespace {

// How far the thread runs ahead of the caller, in bytes made and not yet
// taken; a directory larger than this is made whole all the same.
constexpr std::size_t kMostHeldBytes = 8 * 1024 * 1024;

}  // namespace

IdentifiersAhead::IdentifiersAhead(List<DirectoryNode>& directories)
    : directories_(directories), next_(directories.First()) {
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        // Without a thread the caller makes each directory's identifiers.
    }
}

IdentifiersAhead::~IdentifiersAhead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

std::vector<unsigned char> IdentifiersAhead::Make(DirectoryNode& directory) {
    std::vector<unsigned char> bytes;
    bytes.reserve(static_cast<std::size_t>(directory.Identifiers().Count()) * 48);
    // The identifiers follow the entry in its block, or start the data blocks.
    const uint32_t first = directory.IsEmbedded() ? directory.EntryBlock() : directory.DataStartBlock();
    uint32_t offset = directory.IsEmbedded() ? directory.EntryWriteSize() : 0;
    List<FileIdentifierNode>& identifiers = directory.Identifiers();
    for (ListPosition it = identifiers.First(); it.IsValid(); it.Next()) {
        // Tag location: the block in which the identifier starts.
        const FileIdentifierRecord& record = identifiers.ElementAt(it)->SealIdentifier(first + offset / kBlockSize);
        const uint32_t size = record.IdentifierSize();
        const auto* start = static_cast<const unsigned char*>(record.Bytes());
        bytes.insert(bytes.end(), start, start + size);
        offset += size;
    }
    return bytes;
}

void IdentifiersAhead::Run() {
    for (;;) {
        ListPosition at;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || heldBytes_ < kMostHeldBytes; });
            if (stopping_ || !next_.IsValid())
                return;
            at = next_;
        }
        Made made;
        try {
            made.bytes = Make(*directories_.ElementAt(at));
        } catch (...) {
            made.failure = std::current_exception();
        }
        const bool failed = made.failure != nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            heldBytes_ += made.bytes.size();
            made_.push_back(std::move(made));
            next_ = at.Next();
        }
        changed_.notify_all();
        if (failed)
            return;
    }
}

std::vector<unsigned char> IdentifiersAhead::Next() {
    if (!thread_.joinable()) {
        ListPosition at = next_;
        next_.Next();
        return Make(*directories_.ElementAt(at));
    }
    Made made;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !made_.empty(); });
        made = std::move(made_.front());
        made_.pop_front();
        heldBytes_ -= made.bytes.size();
    }
    changed_.notify_all();
    if (made.failure)
        std::rethrow_exception(made.failure);
    return std::move(made.bytes);
}
