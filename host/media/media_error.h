#pragma once

#include "platform/platform.h"

#include <stdexcept>
#include <string>

namespace vekmedia {

// The one failure type of the media layer. Its text is complete for a user:
// what failed, the path or name, and what to do about it. `GetKind` lets the
// tool choose a message or an exit status without parsing the text.
class MediaError : public std::runtime_error {
public:
    enum class Kind {
        InvalidArgument,  // a medium text, a target that is no regular file, a caller's misuse
        BadRegistration,  // a registration that is void, unreadable or malformed
        Io,               // a host call failed
        TargetExists,     // the export target exists and overwriting was not asked for
        ProtectedTarget,  // the export target is "udfs.bin", the registration or a source file
        SourcesChanged,   // a source file changed or vanished since the build
        NoSpace,          // the export target's file system ran out of room
        Busy,             // another build holds the output folder's lock
        Untrusted,        // the output folder or its registration belongs to another user
    };

    MediaError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind GetKind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// vekplatform::CreateTempBeside, throwing MediaError (NoSpace or Io) naming the folder.
vekplatform::TempFile CreateTempBeside(const std::string& finalPath, const char* tag, uint32_t permissions = 0666);

// The current folder; throws MediaError (Io) when it cannot be found.
std::string CurrentDirectory();

}  // namespace vekmedia
