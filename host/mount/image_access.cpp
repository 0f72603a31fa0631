#include "mount/image_access.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unordered_set>

namespace vekmount {

ImageAccess SharedAccess(const std::vector<FileAccess>& files, gid_t group) {
    ImageAccess access;
    access.shared = true;
    access.group = group;
    access.image = S_IRUSR | S_IRGRP | S_IROTH;
    for (const FileAccess& file : files) {
        const bool byOthers = (file.mode & S_IROTH) != 0;
        const bool byGroup = byOthers || ((file.mode & S_IRGRP) != 0 && file.group == group);
        if (!byOthers && access.notForOthers.empty()) {
            access.notForOthers = file.path;
            access.image &= ~S_IROTH;
        }
        if (!byGroup && access.notForGroup.empty()) {
            access.notForGroup = file.path;
            access.image &= ~S_IRGRP;
        }
    }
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

std::vector<FileAccess> AccessOfFiles(const vekmedia::Registration& registration) {
    std::vector<FileAccess> files;
    std::unordered_set<std::string> seen;
    for (const vekmedia::Group& group : registration.groups) {
        for (const vekmedia::Piece& piece : group.pieces) {
            std::string path = vekmedia::PiecePath(group, piece);
            if (!seen.insert(path).second)
                continue;
            // As the serving process opens it: through symbolic links. One
            // that cannot be examined counts as readable by no one.
            struct stat info {};
            FileAccess file{std::move(path)};
            if (::stat(file.path.c_str(), &info) == 0) {
                file.mode = info.st_mode & 07777;
                file.group = info.st_gid;
            }
            files.push_back(std::move(file));
        }
    }
    return files;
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
