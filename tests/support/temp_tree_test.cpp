/*
 * Runs TempTree against the real file system, in two parts. The first lets trees go out of scope
 * and looks for what remains; the second checks the paths, contents, sizes and errors of a living
 * tree.
 */
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "host_compat.h"

namespace {

namespace fs = std::filesystem;

// Each tree is a folder of its own, and goes with everything in it, also
// below a folder the test closed.
TEST(TempTree, IsFreshAndGoesWithAllItHolds) {
    std::string kept;
    {
        // Both trees use the default tag and live at once, so only the part mkdtemp fills in can
        // tell their roots apart.
        const TempTree tree;
        const TempTree other;
        ASSERT_TRUE(fs::is_directory(tree.Root()));
        EXPECT_NE(tree.Root(), other.Root());
        EXPECT_TRUE(fs::is_empty(tree.Root()));
        tree.File("closed/inner/data.bin", 5000);
        tree.SparseFile("closed/sparse.bin", 1 << 20, 0600);
        // With no rights left on this folder, an ordinary owner cannot list or empty it until the
        // destructor gives them back.
        fs::permissions(FsPath(tree.Path("closed")), fs::perms::none);
        kept = tree.Root();
    }
    EXPECT_FALSE(fs::exists(kept));
}

TEST(TempTree, MakesFilesAndFoldersBelowItsRoot) {
    const TempTree tree("vekudfs-support");
    EXPECT_EQ(tree.Path(), tree.Root());
    EXPECT_EQ(tree / "a/b", tree.Root() + "/a/b");
    EXPECT_TRUE(fs::is_directory(FsPath(tree.Folder("a/b"))));
    // The pattern differs between files and along a file.
    std::ifstream one(FsPath(tree.File("one.bin", 4096)), std::ios::binary);
    std::ifstream two(FsPath(tree.File("two.bin", 4096)), std::ios::binary);
    const std::string first((std::istreambuf_iterator<char>(one)), {});
    const std::string second((std::istreambuf_iterator<char>(two)), {});
    EXPECT_EQ(first.size(), 4096u);
    EXPECT_NE(first, second);
    // The halves are blocks 0 and 1 of the pattern, so each byte differs from its counterpart by
    // one.
    EXPECT_NE(first.substr(0, 2048), first.substr(2048));
    tree.SparseFile("zeros.bin", 3000);
    EXPECT_EQ(fs::file_size(FsPath(tree.Path("zeros.bin"))), 3000u);
    tree.SetTimes("zeros.bin", 86400, 86400 + 60);
    EXPECT_THROW(tree.SetTimes("missing.bin", 0, 0), std::runtime_error);
}

}  // namespace
