#pragma once

// Who may read a mounted disc's image. Unshared, only the mounting user can
// open it (FUSE keeps everyone else out), and the modes are 0444 and 0555.
// Shared with other users (FUSE allow_other, the modes checked by the
// kernel), the image is no more readable than the least readable of the
// files it is read from, by the rule of media/file_access.h with the
// mounting user as owner and the mounting group as group. The folder the
// image is in gets read and search for the same classes, so that whoever may
// read the image can reach it.

#include "media/file_access.h"
#include "media/registration.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace vekmount {

using vekmedia::AccessOfFiles;
using vekmedia::FileAccess;

struct ImageAccess {
    bool shared = false;   // other users are let in
    mode_t image = 0444;   // permission bits of the image
    mode_t folder = 0555;  // and of the folder that holds it
    gid_t group = 0;       // the image's group
    // The first file (in registration order) the group may not read, and the
    // first one others may not read; empty when they may read every file.
    std::string notForGroup;
    std::string notForOthers;
};

// The access of an image shared with other users, read from the given files,
// for a mounting user whose group is group.
ImageAccess SharedAccess(const std::vector<FileAccess>& files, gid_t group);

// The modes of the folder that holds an image of the given permission bits.
mode_t FolderModeFor(mode_t imageMode);

// A group's name for a message, or its number when it has none.
std::string GroupName(gid_t group);

}  // namespace vekmount
