/*
 * Keeps output from being created or replaced through a symbolic link. RefuseLinkToAFile is a
 * check by name that explains the refusal, while OpenOutputFile applies the rule again as it
 * opens.
 */
#include "output_file.h"

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "vekudfs/quote.h"

namespace vekapi {

using vekudfs::Quoted;

void RefuseLinkToAFile(const std::string& path, const std::string& what) {
    vekplatform::FileStatus entry;
    // LinkStatus looks at the link itself and Status below at its target. A path that does not
    // exist yet passes.
    if (vekplatform::LinkStatus(path, entry) != 0 || !entry.IsSymbolicLink())
        return;
    vekplatform::FileStatus target;
    const bool reached = vekplatform::Status(path, target) == 0;
    if (reached && !target.IsRegular())
        return;
    // With an error code, read_symlink returns an empty path on failure instead of throwing.
    std::error_code error;
    const std::string leadsTo = std::filesystem::read_symlink(path, error).string();
    throw std::runtime_error("the " + what + " " + Quoted(path) + " is a symbolic link to " +
                             (reached ? "the file " + Quoted(leadsTo) : Quoted(leadsTo) + ", which does not exist") +
                             ", and vekudfs never creates or replaces a file through a link: name the file "
                             "itself, or remove the link");
}

int OpenOutputFile(const std::string& path, uint32_t permissions, vekplatform::File& file) {
    using Options = vekplatform::OpenOptions;
    Options created;
    created.access = Options::Access::Write;
    created.create = Options::Create::IfMissing;
    created.truncate = true;
    // Makes the open fail with ELOOP when the last part of the path is a link.
    created.noFollow = true;
    created.permissions = permissions;
    const int error = file.Open(path, created);
    if (error != ELOOP)
        return error;
    // Neither created nor emptied: what the link leads to is only opened,
    // and kept when it is not a regular file.
    Options inPlace;
    inPlace.access = Options::Access::Write;
    // ENOENT here means the link leads to nothing, which callers are told as ELOOP.
    if (int openError = file.Open(path, inPlace))
        return openError == ENOENT ? ELOOP : openError;
    vekplatform::FileStatus target;
    // Asks the opened file, not the path, which could lead elsewhere by now. An unknown status is
    // refused too.
    if (file.GetStatus(target) != 0 || target.IsRegular()) {
        file.Close();
        return ELOOP;
    }
    return 0;
}

}  // namespace vekapi
