#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "layout/layout.h"

// Whether the image builder takes the element for a file of the folder that
// lists it: every entry of a directory that is not a directory itself (a
// file, and a place-holder or an empty element that stands in a folder) gets
// a file entry from the host file of that name, and the file's data are
// registered from it.
inline bool IsFileOfAFolder(const Layout& layout, unsigned long element) {
    return layout.Kind(element) != ElementKind::Directory && layout.Parent(element) != 0;
}

// Calls visit(directory element, host folder) for every directory of the
// tree, in the order of the image builder's walk: the root first, each folder
// before those below it, subfolders in the layout's order. The host folder is
// the root's source path (made absolute, as the virtual DVD makes a relative
// one) with each name below it, as the builder forms the folders it registers.
template <typename Visit>
void ForEachFolder(const Layout& layout, Visit visit) {
    std::vector<std::pair<unsigned long, std::string>> pending{
        {Layout::kRoot, std::filesystem::absolute(layout.SourcePath(Layout::kRoot)).string()}};
    while (!pending.empty()) {
        auto [directory, path] = std::move(pending.back());
        pending.pop_back();
        visit(directory, path);
        const std::size_t first = pending.size();
        for (unsigned long child : layout.Children(directory))
            if (layout.Kind(child) == ElementKind::Directory)
                pending.emplace_back(child, path + "/" + layout.Name(child));
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
    }
}
