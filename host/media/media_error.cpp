/*
 * Wraps platform calls that return an error number, 0 for success, so that callers get either a
 * usable result or a MediaError with a readable text.
 */
#include "media/media_error.h"

#include "vekudfs/quote.h"

namespace vekmedia {

vekplatform::TempFile CreateTempBeside(const std::string& finalPath, const char* tag, uint32_t permissions) {
    vekplatform::TempFile temp;
    // A full file system gets its own kind, so a caller can tell it from other host failures
    // without reading the text. Nothing is returned on failure.
    if (int error = vekplatform::CreateTempBeside(finalPath, tag, permissions, temp))
        throw MediaError(vekplatform::IsNoSpace(error) ? MediaError::Kind::NoSpace : MediaError::Kind::Io,
                         "cannot create a file in the folder " +
                             vekudfs::Quoted(vekplatform::DirectoryOf(finalPath)) + ": " +
                             vekplatform::ErrorText(error));
    return temp;
}

std::string CurrentDirectory() {
    std::string folder;
    if (int error = vekplatform::CurrentDirectory(folder))
        throw MediaError(MediaError::Kind::Io, "cannot find the current folder: " + vekplatform::ErrorText(error));
    return folder;
}

}  // namespace vekmedia
