#include "media/file_access.h"

#include "platform/platform.h"

#include <unordered_set>

namespace vekmedia {

CommonReaders ReadersOfEveryFile(const std::vector<FileAccess>& files, uint32_t group) {
    CommonReaders readers;
    for (const FileAccess& file : files) {
        const bool byOthers = (file.mode & vekplatform::kOthersRead) != 0;
        const bool byGroup = byOthers || ((file.mode & vekplatform::kGroupRead) != 0 && file.group == group);
        if (!byOthers && readers.others) {
            readers.others = false;
            readers.notForOthers = file.path;
        }
        if (!byGroup && readers.group) {
            readers.group = false;
            readers.notForGroup = file.path;
        }
    }
    return readers;
}

std::vector<FileAccess> AccessOfFiles(const Registration& registration) {
    std::vector<FileAccess> files;
    std::unordered_set<std::string> seen;
    for (const Group& group : registration.groups) {
        for (const Piece& piece : group.pieces) {
            std::string path = PiecePath(group, piece);
            if (!seen.insert(path).second)
                continue;
            vekplatform::FileStatus info;
            FileAccess file{std::move(path)};
            if (vekplatform::Status(file.path, info) == 0) {
                file.mode = info.permissions;
                file.group = info.group;
            }
            files.push_back(std::move(file));
        }
    }
    return files;
}

}  // namespace vekmedia
