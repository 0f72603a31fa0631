#pragma once

// Who may read the files a disc is read from, and so the copy of it that
// serves or holds their bytes: a mounted image shared with other users, an
// exported image file. Such a copy is no more readable than the least readable
// of its files ("udfs.bin" and every source file):
//
//   its owner (the user who makes it)   reads, having read every file
//   its group                           reads when every file is readable by
//                                       that group (group-readable and of that
//                                       gid) or by others
//   others                              read when every file is readable by others
//
// Only the files' modes count: the folders above them do not, for the copy is
// read without them.

#include "media/registration.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vekmedia {

// A file the disc is read from, as far as its readers go.
struct FileAccess {
    std::string path;
    uint32_t mode = 0;  // permission bits; 0 for a file that cannot be examined
    uint32_t group = 0;
};

// Whether the group and others may read every one of the files.
struct CommonReaders {
    bool group = true;
    bool others = true;
    // The first file (in the order given) the group may not read, and the
    // first one others may not read; empty when they may read every file.
    std::string notForGroup;
    std::string notForOthers;
};

// The readers that every file lets in, for a copy whose group is group.
CommonReaders ReadersOfEveryFile(const std::vector<FileAccess>& files, uint32_t group);

// Every file the disc is read from, once each in registration order
// ("udfs.bin" first), with its mode and group as its status gives them now, through
// symbolic links as the disc is read. One that cannot be examined counts as
// readable by no one.
std::vector<FileAccess> AccessOfFiles(const Registration& registration);

}  // namespace vekmedia
