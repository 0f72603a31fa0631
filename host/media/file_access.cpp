/*
 * Gathers the distinct files behind a disc with their mode and gid, and reduces such a list to
 * whether the group and others may read them all. The path list is completed on the calling thread
 * before the status calls start, because the worker threads fill in entries by index and the
 * vector must not grow under them.
 */
#include "media/file_access.h"

#include "media/file_runs.h"
#include "platform/platform.h"

#include <unordered_set>

namespace vekmedia {

CommonReaders ReadersOfEveryFile(const std::vector<FileAccess>& files, uint32_t group) {
    CommonReaders readers;
    for (const FileAccess& file : files) {
        const bool byOthers = (file.mode & vekplatform::kOthersRead) != 0;
        // With group 100, a file of mode 0640 and gid 100 lets the group in; the same mode with
        // gid 200 does not, while 0644 does with either gid.
        const bool byGroup = byOthers || ((file.mode & vekplatform::kGroupRead) != 0 && file.group == group);
        // The flag drops once, so the path kept is that of the first refusing file. An empty list
        // leaves both flags true.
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
    // Each file once, in the registration's order; then their status on a few threads.
    std::vector<FileAccess> files;
    std::unordered_set<std::string> seen;
    std::vector<size_t> filesOf;  // per group, the files it added
    for (const Group& group : registration.groups) {
        const size_t before = files.size();
        for (const Piece& piece : group.pieces) {
            std::string path = PiecePath(group, piece);
            if (seen.insert(path).second)
                files.push_back(FileAccess{std::move(path)});
        }
        // Counts only paths new to the list, so the counts add up to files.size() even when groups
        // share a file.
        filesOf.push_back(files.size() - before);
    }
    const auto countOf = [&](size_t g) { return filesOf[g]; };
    const std::vector<size_t> firstOf = FirstFileOf(filesOf.size(), countOf);
    ExamineRuns(RunsOf(filesOf.size(), countOf), files.size(),
                [&](const FileRun& run) noexcept {
                    // Counts {3, 0, 2} give firstOf {0, 3, 3, 5}, so run {2, 0, 2} covers files 3
                    // and 4. Runs do not overlap, which lets threads write without a lock.
                    for (size_t i = firstOf[run.folder] + run.first; i < firstOf[run.folder] + run.end; ++i) {
                        vekplatform::FileStatus info;
                        // On failure mode stays 0, which refuses both group and others.
                        if (vekplatform::Status(files[i].path, info) == 0) {
                            files[i].mode = info.permissions;
                            files[i].group = info.group;
                        }
                    }
                });
    return files;
}

}  // namespace vekmedia
