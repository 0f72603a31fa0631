#pragma once

// A layout and the host tree it describes, made together: every file and
// folder added to the layout is made under TempTree's "disc" folder, which is
// the root's source path.

#include <cstdint>
#include <string>

#include "layout/layout.h"
#include "support/temp_tree.h"

class TreeLayout {
    const TempTree& tree_;

public:
    explicit TreeLayout(const TempTree& tree) : tree_(tree), layout(tree.Folder("disc")) {}

    std::string SourceRoot() const { return tree_.Path("disc"); }
    std::string HostPathOf(unsigned long element) const {
        const std::string below = layout.TreePath(element);
        return below.empty() ? SourceRoot() : SourceRoot() + "/" + below;
    }

    // A file of the tree with its data block; its host file has size bytes
    // (hostSize, when given, makes the host file differ from the layout).
    unsigned long AddFile(unsigned long parent, const std::string& name, uint64_t size, unsigned layer = 0,
                          int64_t hostSize = -1) {
        unsigned long element = layout.AddChild(parent, veklayout::ElementKind::File, name, size, {}, layer);
        MakeHostFile(element, hostSize >= 0 ? static_cast<uint64_t>(hostSize) : size);
        layout.AddDataBlock(element);
        return element;
    }
    unsigned long AddFolder(unsigned long parent, const std::string& name) {
        unsigned long element = layout.AddChild(parent, veklayout::ElementKind::Directory, name);
        tree_.Folder("disc/" + layout.TreePath(element));
        return element;
    }
    // A place-holder or empty element in the tree (parent != 0) or outside it.
    unsigned long AddReserved(unsigned long parent, veklayout::ElementKind kind, const std::string& name, uint64_t size,
                              unsigned layer = 0) {
        unsigned long element = parent != 0 ? layout.AddChild(parent, kind, name, size, {}, layer)
                                            : layout.AddElement(kind, name, size, layer);
        if (parent != 0)
            MakeHostFile(element, size);
        layout.AddDataBlock(element);
        return element;
    }
    unsigned long AddFileSystem(uint64_t size, unsigned layer = 0) {
        unsigned long element = layout.AddElement(veklayout::ElementKind::FileSystem, "(file system)", size, layer);
        layout.AddDataBlock(element);
        return element;
    }

    veklayout::Layout layout;

private:
    void MakeHostFile(unsigned long element, uint64_t size) const {
        const std::string relative = "disc/" + layout.TreePath(element);
        if (size > (1u << 20))
            tree_.SparseFile(relative, size);
        else
            tree_.File(relative, static_cast<std::size_t>(size));
    }
};
