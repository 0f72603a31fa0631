#include "examine_ahead.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

// The folders of the tree with the files the builder registers in each, in
// its order: every directory as its walk takes them, and in each the children
// that are not directories, in the order of the layout. The root's folder is
// its source path made absolute, as the virtual DVD makes the builder's.
std::vector<vekmedia::VirtualDvd::ExpectedFolder> ExpectedFolders(const Layout& layout) {
    std::vector<vekmedia::VirtualDvd::ExpectedFolder> folders;
    std::vector<std::pair<unsigned long, std::string>> pending{
        {Layout::kRoot, std::filesystem::absolute(layout.SourcePath(Layout::kRoot)).string()}};
    while (!pending.empty()) {
        auto [directory, path] = std::move(pending.back());
        pending.pop_back();
        vekmedia::VirtualDvd::ExpectedFolder folder;
        std::vector<std::pair<unsigned long, std::string>> subfolders;
        for (unsigned long child : layout.Children(directory)) {
            if (layout.Kind(child) == ElementKind::Directory)
                subfolders.emplace_back(child, path + "/" + layout.Name(child));
            else
                folder.files.push_back(layout.Name(child).c_str());
        }
        folder.directory = std::move(path);
        if (!folder.files.empty())
            folders.push_back(std::move(folder));
        for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it)
            pending.push_back(std::move(*it));
    }
    return folders;
}

}  // namespace

bool ExamineAheadLayout::SetStartLsn(unsigned long element, unsigned long sector) {
    if (!started_) {
        started_ = true;
        try {
            dvd_.ExamineAhead(ExpectedFolders(layout_));
        } catch (const std::exception&) {
            // Without memory for the list the stamps are taken at the close.
        }
    }
    return layout_.SetStartLsn(element, sector);
}
