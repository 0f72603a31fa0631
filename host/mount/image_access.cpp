// Who may read a mounted image shared with other users: FUSE's allow_other,
// with the users and groups of POSIX, so the group lookup stays here.
#include "mount/image_access.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vekmount {

ImageAccess SharedAccess(const std::vector<FileAccess>& files, gid_t group) {
    const vekmedia::CommonReaders readers = vekmedia::ReadersOfEveryFile(files, group);
    ImageAccess access;
    access.shared = true;
    access.group = group;
    access.image = S_IRUSR | (readers.group ? S_IRGRP : 0) | (readers.others ? S_IROTH : 0);
    access.notForGroup = readers.notForGroup;
    access.notForOthers = readers.notForOthers;
    access.folder = FolderModeFor(access.image);
    return access;
}

mode_t FolderModeFor(mode_t imageMode) {
    mode_t folder = S_IRUSR | S_IXUSR;
    if (imageMode & S_IRGRP)
        folder |= S_IRGRP | S_IXGRP;
    if (imageMode & S_IROTH)
        folder |= S_IROTH | S_IXOTH;
    return folder;
}

std::string GroupName(gid_t group) {
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->gr_name;
    return std::to_string(group);
}

}  // namespace vekmount
