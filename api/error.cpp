/*
 * Defines the error type callers see, which holds a kind and a list of messages, and the
 * translation of other exceptions into it. Translated, in internal.h, calls RethrowAsError from
 * its catch block. That throws the current exception again, and the first handler that matches
 * decides what leaves.
 */
#include <exception>
#include <new>
#include <stdexcept>
#include <utility>

#include "internal.h"
#include "layout/layout.h"
#include "media/media_error.h"
#if VEKDISC_WITH_FUSE
#include "mount/mount_error.h"
#endif

namespace vekudfs {

namespace {

std::string First(const std::vector<std::string>& messages) {
    return messages.empty() ? std::string() : messages.front();
}

}  // namespace

// The base class is built before messages_, so First reads the list before std::move empties it.
// An empty list becomes one empty message, which keeps messages_.front() valid and equal to
// what().
Error::Error(Kind kind, std::vector<std::string> messages)
    : std::runtime_error(First(messages)), kind_(kind), messages_(std::move(messages)) {
    if (messages_.empty())
        messages_.emplace_back();
}

Error::Error(Kind kind, const std::string& message) : Error(kind, std::vector<std::string>{message}) {}

Error::~Error() = default;

}  // namespace vekudfs

namespace vekapi {

namespace {

using Kind = vekudfs::Error::Kind;

Kind KindOf(vekmedia::MediaError::Kind kind) {
    using M = vekmedia::MediaError::Kind;
    switch (kind) {
    case M::InvalidArgument:
        return Kind::InvalidArgument;
    case M::BadRegistration:
        return Kind::BadRegistration;
    case M::Io:
        return Kind::Io;
    case M::TargetExists:
        return Kind::TargetExists;
    case M::ProtectedTarget:
        return Kind::ProtectedTarget;
    case M::SourcesChanged:
        return Kind::SourcesChanged;
    case M::NoSpace:
        return Kind::NoSpace;
    case M::Busy:
        return Kind::Busy;
    case M::Untrusted:
        return Kind::Untrusted;
    }
    // Reached by a kind that has no case above.
    return Kind::Failed;
}

}  // namespace

void RethrowAsError() {
    try {
        // With no exception being handled, this bare throw would end in std::terminate.
        throw;
    } catch (const vekudfs::Error&) {
        // Passed on as it is, so nested Translated calls keep its kind and all its messages.
        throw;
    } catch (const vekmedia::MediaError& error) {
        throw vekudfs::Error(KindOf(error.GetKind()), error.what());
#if VEKDISC_WITH_FUSE
    } catch (const vekmount::MountError& error) {
        using M = vekmount::MountError::Kind;
        const Kind kind = error.GetKind() == M::Busy              ? Kind::Busy
                          : error.GetKind() == M::InvalidArgument ? Kind::InvalidArgument
                                                                  : Kind::Failed;
        throw vekudfs::Error(kind, error.what());
#endif
    } catch (const std::bad_alloc&) {
        // Must stand before std::exception, its base class, which would turn it into a Failed
        // error.
        throw;
    } catch (const std::exception& error) {
        throw vekudfs::Error(Kind::Failed, error.what());
    }
}

}  // namespace vekapi
