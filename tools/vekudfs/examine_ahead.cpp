#include "examine_ahead.h"

#include <string>
#include <utility>
#include <vector>

#include "layout_folders.h"

namespace {

// The folders of the tree with the files the builder registers in each, in
// its order: every directory as its walk takes them, and in each the children
// that are not directories, in the order of the layout.
std::vector<vekmedia::VirtualDvd::ExpectedFolder> ExpectedFolders(const Layout& layout) {
    std::vector<vekmedia::VirtualDvd::ExpectedFolder> folders;
    ForEachFolder(layout, [&](unsigned long directory, const std::string& path) {
        vekmedia::VirtualDvd::ExpectedFolder folder{path, {}};
        for (unsigned long child : layout.Children(directory))
            if (layout.Kind(child) != ElementKind::Directory)
                folder.files.push_back(layout.Name(child).c_str());
        if (!folder.files.empty())
            folders.push_back(std::move(folder));
    });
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
