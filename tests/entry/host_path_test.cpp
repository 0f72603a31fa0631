/*
 * Checks a path kept as one text together with three tails of it: what follows the drive, what
 * follows the root, and the leaf. Paths are joined from four parts or made by extending another
 * path with a component, and ExpectPath then compares the text and its tails. Further tests copy,
 * assign and concatenate paths, and overwrite one through its String base, because the tails have
 * to stay inside the text whichever way it changes.
 */
#include "entry/host_path.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

struct Expected {
    const char* full;
    const char* afterDrive;
    const char* belowRoot;
    const char* leaf;
};

void ExpectPath(const HostPath& path, const Expected& expected) {
    EXPECT_STREQ(path.CStr(), expected.full);
    EXPECT_STREQ(path.AfterDrive().CStr(), expected.afterDrive) << expected.full;
    EXPECT_STREQ(path.BelowRoot().CStr(), expected.belowRoot) << expected.full;
    EXPECT_STREQ(path.Leaf().CStr(), expected.leaf) << expected.full;
    // Every tail is a suffix of the text, shown from the path's own characters.
    for (const StringView& tail : {path.AfterDrive(), path.BelowRoot(), path.Leaf()}) {
        // Comparing addresses shows that a tail is a view into this path and not a copy. The upper
        // bound is inclusive because an empty tail lies on the terminator.
        EXPECT_GE(tail.CStr(), path.CStr());
        EXPECT_LE(tail.CStr(), path.CStr() + path.Length());
    }
}

TEST(HostPath, DefaultIsASlashShownByEveryTail) {
    ExpectPath(HostPath(), {"/", "/", "/", "/"});
}

TEST(HostPath, FourPartsJoinWithoutSeparators) {
    struct Case {
        const char* drive;
        const char* root;
        const char* below;
        const char* leaf;
        Expected expected;
    };
    // The parts are pasted together as they stand and a null part counts as empty. With "E:",
    // null, "dir" and "" the text is "E:dir", and the tails after the drive and below the root are
    // both "dir" because the root adds no characters.
    const Case cases[] = {
        {"C:", "/discs/movie", "", "", {"C:/discs/movie", "/discs/movie", "", ""}},
        {"", "//server/share/movie", "", "", {"//server/share/movie", "//server/share/movie", "", ""}},
        {"D:", "/images/out", "", "", {"D:/images/out", "/images/out", "", ""}},
        {"D:", "/images/out/", "", "", {"D:/images/out/", "/images/out/", "", ""}},
        {"", "out/today", "", "", {"out/today", "out/today", "", ""}},
        {"C:", "", "", "", {"C:", "", "", ""}},
        {nullptr, "x", nullptr, nullptr, {"x", "x", "", ""}},
        {"C:", "/root", "/below", "/leaf", {"C:/root/below/leaf", "/root/below/leaf", "/below/leaf", "/leaf"}},
        {"E:", nullptr, "dir", "", {"E:dir", "dir", "dir", ""}},
    };
    for (const Case& c : cases)
        ExpectPath(HostPath(c.drive, c.root, c.below, c.leaf), c.expected);
}

TEST(HostPath, ExtendKeepsDriveAndRootAndStartsTheLeafAtTheComponent) {
    const HostPath root("C:", "/discs/movie", "", "");
    const HostPath folder = HostPath::Extend(root, "VIDEO_TS");
    // The added slash belongs to the tail below the root, while the leaf starts one character
    // later, at the component.
    ExpectPath(folder, {"C:/discs/movie/VIDEO_TS", "/discs/movie/VIDEO_TS", "/VIDEO_TS", "VIDEO_TS"});
    const HostPath file(folder, "VTS_01_1.VOB");
    ExpectPath(file, {"C:/discs/movie/VIDEO_TS/VTS_01_1.VOB", "/discs/movie/VIDEO_TS/VTS_01_1.VOB",
                      "/VIDEO_TS/VTS_01_1.VOB", "VTS_01_1.VOB"});
    ExpectPath(HostPath::Extend(root, "_vek"), {"C:/discs/movie/_vek", "/discs/movie/_vek", "/_vek", "_vek"});
    // The slash is added even though the text already ends in one, which gives "//a".
    ExpectPath(HostPath::Extend(HostPath(), "a"), {"//a", "//a", "//a", "a"});
}

TEST(HostPath, ExtendWithAnEmptyComponentKeepsTheTextAndEmptiesTheLeaf) {
    const HostPath folder = HostPath::Extend(HostPath("C:", "/discs", "", ""), "movie");
    // An empty component adds no slash either, so only the leaf changes.
    ExpectPath(HostPath::Extend(folder, ""), {"C:/discs/movie", "/discs/movie", "/movie", ""});
    ExpectPath(HostPath::Extend(folder, StringView()), {"C:/discs/movie", "/discs/movie", "/movie", ""});
}

TEST(HostPath, CopiesOwnTheirTextAndTails) {
    auto original = std::make_unique<HostPath>(HostPath::Extend(HostPath("C:", "/discs", "", ""), "movie"));
    const HostPath copy(*original);
    HostPath assigned;
    assigned = *original;
    EXPECT_NE(copy.CStr(), original->CStr());
    // Once the source is gone, a tail still pointing into its buffer would read freed memory in
    // the checks below.
    original.reset();
    ExpectPath(copy, {"C:/discs/movie", "/discs/movie", "/movie", "movie"});
    ExpectPath(assigned, {"C:/discs/movie", "/discs/movie", "/movie", "movie"});
    assigned = HostPath();
    ExpectPath(assigned, {"/", "/", "/", "/"});
}

TEST(HostPath, StandsForItsFullTextWhereAStringIsExpected) {
    const HostPath out("D:", "/images/out/", "", "");
    auto asString = [](const String& s) { return std::string(s.CStr()); };
    EXPECT_EQ(asString(out), "D:/images/out/");
    EXPECT_STREQ((out + StringView("/") + StringView("udfs.bin")).CStr(), "D:/images/out//udfs.bin");
    EXPECT_STREQ((HostPath("C:", "", "", "") + StringView("/udfs.bin")).CStr(), "C:/udfs.bin");
    String copy = out;
    EXPECT_STREQ(copy.CStr(), "D:/images/out/");
}

TEST(HostPath, ReplacedThroughAStringReferenceNoTailRunsPastTheText) {
    HostPath path = HostPath::Extend(HostPath("C:", "/discs/movie", "", ""), "VIDEO_TS");
    String& asString = path;
    // The leaf began at offset 15 and the new text has 2 characters, so its start must be cut back
    // to the end.
    asString = StringView("ab");
    EXPECT_STREQ(path.CStr(), "ab");
    EXPECT_STREQ(path.Leaf().CStr(), "");
    EXPECT_STREQ(path.AfterDrive().CStr(), "");
}

}  // namespace
