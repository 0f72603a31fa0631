#include "layout/exclude_patterns.h"

#include <gtest/gtest.h>

namespace veklayout {

namespace {

// rsync's --exclude rules, one case per rule and its edge.
TEST(ExcludePatterns, MatchAsRsyncExcludeDoes) {
    struct Case {
        const char* pattern;
        const char* path;
        bool folder;
        bool excluded;
    };
    const Case cases[] = {
        // No "/": the name, at any depth.
        {"*.bak", "a.bak", false, true},
        {"*.bak", "docs/deep/a.bak", false, true},
        {"*.bak", "a.bak.txt", false, false},
        {".git", "src/.git", true, true},
        {"docs", "docs", true, true},
        {"docs", "old/docs", false, true},
        {"doc", "docs", true, false},
        // A trailing "/": folders only.
        {"tmp/", "tmp", true, true},
        {"tmp/", "tmp", false, false},
        {"tmp/", "a/tmp", true, true},
        // A leading "/": from the source folder on only.
        {"/build", "build", true, true},
        {"/build", "src/build", true, false},
        {"/docs/*.txt", "docs/a.txt", false, true},
        {"/docs/*.txt", "x/docs/a.txt", false, false},
        // A "/" inside: the whole path or a tail of it that starts after a "/".
        {"guides/*.txt", "docs/guides/a.txt", false, true},
        {"guides/*.txt", "guides/a.txt", false, true},
        {"guides/*.txt", "docs/myguides/a.txt", false, false},
        {"docs/*.txt", "docs/guides/a.txt", false, false},  // "*" stops at "/"
        // "**" crosses "/".
        {"docs/**.txt", "docs/guides/a.txt", false, true},
        {"/**/notes", "a/b/notes", false, true},
        {"**/notes", "notes", false, true},  // a leading "**/" may match no folder
        {"/**/notes", "notes", false, false},  // anchored, it must match one
        {"docs/**.txt", "x/docs/a.txt", false, false},  // with "**", the whole path only
        // "?", sets and escapes.
        {"file?.dat", "file1.dat", false, true},
        {"file?.dat", "file10.dat", false, false},
        {"a?b", "a/b", false, false},
        {"[abc]*.txt", "b1.txt", false, true},
        {"[!abc]*.txt", "b1.txt", false, false},
        {"[^abc]*.txt", "d1.txt", false, true},
        {"file[0-9].dat", "file7.dat", false, true},
        {"file[0-9].dat", "fileX.dat", false, false},
        {"[]]", "]", false, true},
        {"\\*.txt", "*.txt", false, true},
        {"\\*.txt", "a.txt", false, false},
        // Bytes that are not ASCII match as they are.
        {"caf\xC3\xA9*", "caf\xC3\xA9 cr\xC3\xA8me", false, true},
        {"*", "any/thing", false, true},  // the name
    };
    for (const Case& c : cases) {
        const ExcludePatterns patterns({c.pattern});
        EXPECT_EQ(patterns.Excludes(c.path, c.folder), c.excluded)
            << "pattern '" << c.pattern << "', path '" << c.path << "'" << (c.folder ? " (folder)" : "");
    }
}

TEST(ExcludePatterns, AnyOfSeveralPatternsLeavesAnEntryOut) {
    const ExcludePatterns patterns({"*.tmp", "/cache/"});
    EXPECT_TRUE(patterns.Excludes("a/b.tmp", false));
    EXPECT_TRUE(patterns.Excludes("cache", true));
    EXPECT_FALSE(patterns.Excludes("a/cache", true));
    EXPECT_FALSE(patterns.Excludes("b.txt", false));
    EXPECT_TRUE(ExcludePatterns().Empty());
    EXPECT_FALSE(ExcludePatterns().Excludes("a", false));
}

TEST(ExcludePatterns, RefusesPatternsThatCannotBeMeant) {
    EXPECT_NE(CheckExcludePattern(""), "");
    EXPECT_NE(CheckExcludePattern("/"), "");
    EXPECT_NE(CheckExcludePattern("//"), "");
    EXPECT_NE(CheckExcludePattern("file[0-9"), "");
    EXPECT_EQ(CheckExcludePattern("file\\[0-9"), "");
    EXPECT_EQ(CheckExcludePattern("*.bak"), "");
    EXPECT_EQ(CheckExcludePattern("/build/"), "");
}

}  // namespace

}  // namespace veklayout
