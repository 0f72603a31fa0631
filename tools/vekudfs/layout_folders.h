#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "layout/layout.h"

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
