/*
 * Pins down how Layout models a disc image: numbered elements joined by first-child and
 * next-sibling links, and beside them an ordered list of data blocks. Tests start from the small
 * Sample tree or an empty Layout, then query it, or damage a link, kind or name and compare the
 * reported text. Element and block numbers start at 1 and follow the order of the adding calls,
 * with 0 meaning none, so the literal numbers in the expected messages hold only while Sample is
 * built in the same order. Validate judges links and data blocks, CheckNames judges names as they
 * are encoded for the disc, and the last tests cover how both kinds of message are printed.
 */
#include "layout/layout.h"

#include <filesystem>
#include <functional>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vekudfs/quote.h"

namespace veklayout {

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// root
//   "a.txt"        file, 5000 bytes        (3)
//   "D"            directory               (4)
//     "b.txt"      file, 5 GiB             (5)
//   "p"            place-holder, 100 bytes (6)
// (file system)    element 2, data block 2
// data blocks: 1, 2, 3, 5, 6
struct Sample {
    // Members are initialised in the order they are declared, so layout has to come first and the
    // order of the others gives them the numbers 2 to 6. Moving, adding or removing one shifts the
    // numbers that the expected messages spell out.
    Layout layout{"/discs/sample"};
    unsigned long fs = layout.AddElement(ElementKind::FileSystem, "(file system)", 40960);
    unsigned long a = layout.AddChild(Layout::kRoot, ElementKind::File, "a.txt", 5000, "/discs/sample/a.txt");
    unsigned long d = layout.AddChild(Layout::kRoot, ElementKind::Directory, "D");
    // Lies in D on layer 1, with no source path, and has a size that does not fit in 32 bits, so
    // the size and layer queries have something other than defaults to return.
    unsigned long b = layout.AddChild(d, ElementKind::File, "b.txt", 5ull << 30, "", 1);
    unsigned long p = layout.AddChild(Layout::kRoot, ElementKind::PlaceHolder, "p", 100);

    Sample() {
        // The root is data block 1 without being added, so these four become blocks 2 to 5. D is
        // left out, because a directory below the root needs no block of its own.
        for (unsigned long e : {fs, a, b, p})
            layout.AddDataBlock(e);
        layout.SetVolumeName("SAMPLE");
        layout.SetVolumeSetName("SET");
    }
};

// Building a std::string from a null pointer is undefined behaviour, so null becomes a visible
// text. This also lets a test tell a null result from an empty one.
std::string Text(const char* text) {
    return text == nullptr ? "(null)" : text;
}

TEST(Layout, AnswersTheBuildersQueries) {
    Sample s;
    Layout& layout = s.layout;
    EXPECT_EQ(layout.GetNumElem(), 6u);
    EXPECT_EQ(layout.GetRootDir(), 1u);
    EXPECT_EQ(layout.GetNumDataBlock(), 5u);
    // Blocks are root, fs, a, b, p in the order of the AddDataBlock calls, so block 4 is b
    // although b is element 5. Blocks 0 and 6 lie just outside the range 1 to 5 and give 0, which
    // is no element's number.
    EXPECT_EQ(layout.GetDataBlockIndex(1), 1u);
    EXPECT_EQ(layout.GetDataBlockIndex(2), s.fs);
    EXPECT_EQ(layout.GetDataBlockIndex(4), s.b);
    EXPECT_EQ(layout.GetDataBlockIndex(0), 0u);
    EXPECT_EQ(layout.GetDataBlockIndex(6), 0u);

    // The walk: children in the order they were added.
    EXPECT_EQ(layout.GetFirstElemInDir(1), s.a);
    EXPECT_EQ(layout.GetNextSiblingElem(s.a), s.d);
    EXPECT_EQ(layout.GetNextSiblingElem(s.d), s.p);
    EXPECT_EQ(layout.GetNextSiblingElem(s.p), 0u);
    EXPECT_EQ(layout.GetFirstElemInDir(s.d), s.b);
    EXPECT_EQ(layout.GetFirstElemInDir(s.a), 0u);
    EXPECT_THAT(layout.Children(1), ElementsAre(s.a, s.d, s.p));
    EXPECT_EQ(layout.Parent(s.b), s.d);
    EXPECT_EQ(layout.TreePath(s.b), "D/b.txt");

    const char* text = nullptr;
    // The root's source path is the path the Layout was constructed with; the other elements carry
    // the path passed to AddChild.
    layout.GetSrcPath(1, &text);
    EXPECT_EQ(Text(text), "/discs/sample");
    layout.GetSrcPath(s.a, &text);
    EXPECT_EQ(Text(text), "/discs/sample/a.txt");
    layout.GetName(s.b, &text);
    EXPECT_EQ(Text(text), "b.txt");
    layout.GetVolName(&text);
    EXPECT_EQ(Text(text), "SAMPLE");
    layout.GetVolSetName(&text);
    EXPECT_EQ(Text(text), "SET");

    uint64_t size = 0;
    // Starts at a value that neither query should return, so a call that leaves the output
    // untouched fails the comparison.
    unsigned layer = 7;
    layout.GetSize(s.b, size);
    EXPECT_EQ(size, 5ull << 30);  // sizes above 4 GiB pass unchanged
    layout.GetLayer(s.b, layer);
    EXPECT_EQ(layer, 1u);
    layout.GetLayer(s.a, layer);
    EXPECT_EQ(layer, 0u);
}

TEST(Layout, EachKindAnswersOnlyItsOwnQuery) {
    Layout layout;
    // One row for each kind, with the five expected answers in the order of the queries below.
    // Marker is the row where all five are false: it can be recognised only by not being anything
    // else.
    struct Case {
        ElementKind kind;
        bool empty, directory, file, placeHolder, fileSys;
    };
    const Case cases[] = {
        {ElementKind::Directory, false, true, false, false, false},
        {ElementKind::File, false, false, true, false, false},
        {ElementKind::PlaceHolder, false, false, false, true, false},
        {ElementKind::Empty, true, false, false, false, false},
        {ElementKind::Marker, false, false, false, false, false},
        {ElementKind::FileSystem, false, false, false, false, true},
    };
    for (const Case& c : cases) {
        // AddElement links the new element to no directory, so the kind queries are shown to work
        // without a place in the tree.
        const unsigned long e = layout.AddElement(c.kind, KindName(c.kind));
        SCOPED_TRACE(KindName(c.kind));
        EXPECT_EQ(layout.IsEmpty(e), c.empty);
        EXPECT_EQ(layout.IsDirectory(e), c.directory);
        EXPECT_EQ(layout.IsFile(e), c.file);
        EXPECT_EQ(layout.IsPlaceHolder(e), c.placeHolder);
        EXPECT_EQ(layout.IsFileSys(e), c.fileSys);
        // The two name functions have to be inverses of each other for these kinds; an unknown
        // name such as "folder" gives nullopt rather than some default kind.
        EXPECT_EQ(KindFromName(KindName(c.kind)), c.kind);
    }
    EXPECT_EQ(KindFromName("folder"), std::nullopt);
}

// The layout holds just the root, so the valid range is 1 to 1. The outputs are filled with stale
// values first, because a failed query must return false and also overwrite its output: with an
// empty text, not null, or with size 0. Queries that return an element number give 0, while Name()
// throws instead.
TEST(Layout, QueriesOutOfRangeNeverLeaveADanglingText) {
    Layout layout("/src");
    const char* text = "stale";
    EXPECT_FALSE(layout.GetName(0, &text));
    EXPECT_EQ(Text(text), "");
    text = "stale";
    EXPECT_FALSE(layout.GetSrcPath(9, &text));
    EXPECT_EQ(Text(text), "");
    uint64_t size = 42;
    EXPECT_FALSE(layout.GetSize(9, size));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(layout.GetFirstElemInDir(9), 0u);
    EXPECT_EQ(layout.GetNextSiblingElem(0), 0u);
    EXPECT_FALSE(layout.IsFile(0));
    // Element 2 is one past the last, the nearest number that must be refused.
    EXPECT_FALSE(layout.SetStartLsn(2, 300));
    EXPECT_THROW(layout.Name(2), std::out_of_range);
}

// Both positions are stored for each element and read as 0 until they are set. Setting those of a
// leaves b at 0, and ClearPositions puts a back to 0 so that an earlier run's values do not
// remain.
TEST(Layout, KeepsThePositionsTheBuilderReportsBack) {
    Sample s;
    EXPECT_EQ(s.layout.StartLsn(s.a), 0u);  // nothing reported yet
    EXPECT_TRUE(s.layout.SetStartLsn(s.a, 486));
    EXPECT_TRUE(s.layout.SetBlockSize(s.a, 3));
    EXPECT_EQ(s.layout.StartLsn(s.a), 486u);
    EXPECT_EQ(s.layout.BlockSize(s.a), 3u);
    EXPECT_EQ(s.layout.StartLsn(s.b), 0u);
    s.layout.ClearPositions();
    EXPECT_EQ(s.layout.StartLsn(s.a), 0u);
    EXPECT_EQ(s.layout.BlockSize(s.a), 0u);
}

// AppendChild accepts only an element that exists, is not the root and has no parent yet. Putting
// D into itself fails as well, and D is already in the root besides. A refused call must leave the
// list of children as it was, which the last line checks.
TEST(Layout, AppendChildRefusesWhatWouldBreakTheTree) {
    Sample s;
    EXPECT_THROW(s.layout.AppendChild(s.d, Layout::kRoot), std::invalid_argument);
    EXPECT_THROW(s.layout.AppendChild(s.d, s.a), std::invalid_argument);  // already in the root
    EXPECT_THROW(s.layout.AppendChild(s.d, s.d), std::invalid_argument);
    EXPECT_THROW(s.layout.AppendChild(s.d, 99), std::invalid_argument);
    EXPECT_THAT(s.layout.Children(s.d), ElementsAre(s.b));
}

// Builds b -> c by hand, then appends e. AppendChild has to follow the links on to c: hanging e
// directly on b would overwrite the link to c and drop c from the directory.
TEST(Layout, AppendChildFindsTheTailAfterRawLinks) {
    Sample s;
    const unsigned long c = s.layout.AddElement(ElementKind::File, "c");
    s.layout.SetNextSibling(s.b, c);  // raw: the shortcut to the tail is stale now
    const unsigned long e = s.layout.AddElement(ElementKind::File, "e");
    s.layout.AppendChild(s.d, e);
    EXPECT_THAT(s.layout.Children(s.d), ElementsAre(s.b, c, e));
}

// A walk along next-sibling links would never end in this loop. Children() stops once it has as
// many entries as the layout has elements, here 6, since an intact chain cannot be longer than
// that.
TEST(Layout, ChildrenStopsOnABrokenChain) {
    Sample s;
    s.layout.SetNextSibling(s.p, s.a);  // a -> D -> p -> a -> ...
    EXPECT_EQ(s.layout.Children(1).size(), s.layout.ElementCount());
}

// The folders as the image builder walks and registers them: the root first,
// each folder before those below it, subfolders in the layout's order, and
// in each the entries that are not directories.
TEST(Layout, FoldersFollowTheBuildersWalk) {
    Sample s;
    Layout& layout = s.layout;
    const unsigned long e = layout.AddChild(s.d, ElementKind::Directory, "E");
    // Neither c nor the new directories are added as data blocks: Folders() goes by the tree links
    // alone.
    const unsigned long c = layout.AddChild(e, ElementKind::Empty, "c", 10);
    const unsigned long f = layout.AddChild(Layout::kRoot, ElementKind::Directory, "F");
    // G is added after F but belongs to D, so it still comes before F: the walk finishes
    // everything below D (E, then G) before it goes on to the root's next subfolder.
    const unsigned long g = layout.AddChild(s.d, ElementKind::Directory, "G");
    const std::vector<Layout::Folder> folders = layout.Folders();
    std::vector<unsigned long> directories;
    for (const Layout::Folder& folder : folders)
        directories.push_back(folder.directory);
    EXPECT_THAT(directories, ElementsAre(Layout::kRoot, s.d, e, g, f));
    ASSERT_EQ(folders.size(), 5u);
    EXPECT_EQ(folders[0].hostPath, "/discs/sample");
    EXPECT_THAT(folders[0].files, ElementsAre(s.a, s.p));
    EXPECT_EQ(folders[1].hostPath, "/discs/sample/D");
    EXPECT_THAT(folders[1].files, ElementsAre(s.b));
    EXPECT_EQ(folders[2].hostPath, "/discs/sample/D/E");
    EXPECT_THAT(folders[2].files, ElementsAre(c));
    EXPECT_EQ(folders[4].hostPath, "/discs/sample/F");
    EXPECT_TRUE(folders[4].files.empty());

    // Placeholders and empty elements count as files of a folder just as real files do. A
    // directory does not, and neither does an element that no directory holds.
    EXPECT_TRUE(layout.IsFileOfAFolder(s.p));
    EXPECT_TRUE(layout.IsFileOfAFolder(c));
    EXPECT_FALSE(layout.IsFileOfAFolder(s.d));
    EXPECT_FALSE(layout.IsFileOfAFolder(s.fs)) << "in no folder";
}

// Two rules in one layout: a relative root path is made absolute against the current directory,
// and a directory met again through a loop is not listed a second time. Root, D and E therefore
// give 3 folders although E leads back to D.
TEST(Layout, FoldersTakeARelativeRootAsTheVirtualDvdDoesAndEachDirectoryOnce) {
    Layout layout("discs/relative");
    const unsigned long d = layout.AddChild(Layout::kRoot, ElementKind::Directory, "D");
    const unsigned long e = layout.AddChild(d, ElementKind::Directory, "E");
    // Sets the link directly, since AppendChild would refuse D, which already has a parent.
    layout.SetFirstChild(e, d);  // D -> E -> D -> ...
    const std::vector<Layout::Folder> folders = layout.Folders();
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0].hostPath, std::filesystem::absolute("discs/relative").string());
    EXPECT_EQ(folders[2].directory, e);
}

TEST(Layout, ValidLayoutPassesValidate) {
    Sample s;
    EXPECT_THAT(s.layout.Validate(), ::testing::IsEmpty());
    EXPECT_THAT(s.layout.CheckNames(), ::testing::IsEmpty());
}

// Each case breaks one rule of the sample and names the element it expects.
struct RuleBreak {
    // Also becomes the test's name, so it has to stay unique after its punctuation and spaces are
    // replaced.
    const char* rule;
    // Gets a freshly built Sample each time, so cases cannot affect each other and the first
    // element a case adds is number 7.
    std::function<void(Sample&)> breakIt;
    const char* expected;
};

class ValidateRule : public ::testing::TestWithParam<RuleBreak> {};

// One break may lead to several problems, so they are joined into one text and the expected
// message only has to occur somewhere in it. Further messages do not fail the case.
TEST_P(ValidateRule, IsReportedNamingTheElement) {
    Sample s;
    GetParam().breakIt(s);
    const std::vector<std::string> problems = s.layout.Validate();
    ASSERT_FALSE(problems.empty());
    std::string all;
    for (const std::string& problem : problems)
        all += problem + "\n";
    EXPECT_THAT(all, HasSubstr(GetParam().expected));
}

// The numbers in the messages follow from Sample: it ends at element 6 and data block 5, so an
// added element is 7 and an added block is 6. Adding the root again gives blocks 1 and 6, because
// it is block 1 from the start. A child link of 2^32 + 3 is reported as 4294967295, the largest
// 32-bit value, which no longer says what was passed but is still out of range.
INSTANTIATE_TEST_SUITE_P(
    Layout, ValidateRule,
    ::testing::Values(
        RuleBreak{"root is a directory", [](Sample& s) { s.layout.SetKind(1, ElementKind::File); },
                  "element 1 \"\" is the root and must be a directory, not a file"},
        RuleBreak{"file in the tree without a data block",
                  [](Sample& s) { s.layout.AddChild(s.d, ElementKind::File, "new.txt", 1); },
                  "element 7 \"new.txt\" (file) in element 4 \"D\" has no data block"},
        RuleBreak{"place-holder in the tree without a data block",
                  [](Sample& s) { s.layout.AddChild(1, ElementKind::PlaceHolder, "ph", 1); },
                  "element 7 \"ph\" (placeholder) in element 1 \"\" has no data block"},
        RuleBreak{
            "empty element of size 0 in the tree",
            [](Sample& s) { s.layout.AddDataBlock(s.layout.AddChild(s.d, ElementKind::Empty, "e", 0)); },
            "element 7 \"e\" (empty) in element 4 \"D\" has size 0"},
        RuleBreak{"marker in the tree", [](Sample& s) { s.layout.AddChild(s.d, ElementKind::Marker, "m"); },
                  "element 7 \"m\" (marker) in element 4 \"D\": a directory can hold only"},
        RuleBreak{"file-system element in the tree", [](Sample& s) { s.layout.AppendChild(s.d, s.fs); },
                  "element 2 \"(file system)\" (filesystem) in element 4 \"D\": a directory can hold only"},
        RuleBreak{
            "listed file that the tree does not reach",
            [](Sample& s) { s.layout.AddDataBlock(s.layout.AddElement(ElementKind::File, "lost", 1)); },
            "element 7 \"lost\" (file) is listed as data block 6 but no directory of the tree holds it"},
        RuleBreak{"element listed twice in the data blocks", [](Sample& s) { s.layout.AddDataBlock(s.a); },
                  "element 3 \"a.txt\" is listed twice, as data blocks 3 and 6"},
        RuleBreak{"root listed as a later data block", [](Sample& s) { s.layout.AddDataBlock(1); },
                  "element 1 \"\" is listed twice, as data blocks 1 and 6"},
        RuleBreak{
            "element linked twice in the tree", [](Sample& s) { s.layout.SetNextSibling(s.b, s.p); },
            "element 6 \"p\" appears twice in the tree (linked from element 4 \"D\" and from element 5"},
        RuleBreak{"directory inside itself", [](Sample& s) { s.layout.SetNextSibling(s.b, s.d); },
                  "the links form a cycle: element 4 \"D\" leads back to itself through element 5 \"b.txt\""},
        RuleBreak{"cycle of siblings", [](Sample& s) { s.layout.SetNextSibling(s.p, s.a); },
                  "the links form a cycle: element 3 \"a.txt\" leads back to itself through element 6 \"p\""},
        RuleBreak{"cycle away from the root",
                  [](Sample& s) {
                      // X and Y become elements 7 and 8 and point only at each other. No walk from
                      // the root meets them, so this loop has to be found by looking at elements
                      // outside the tree, and its message lists the members instead of naming the
                      // element that leads back.
                      const unsigned long x = s.layout.AddElement(ElementKind::Directory, "X");
                      const unsigned long y = s.layout.AddElement(ElementKind::Directory, "Y");
                      s.layout.SetFirstChild(x, y);
                      s.layout.SetFirstChild(y, x);
                  },
                  "the links form a cycle through element 7 \"X\", element 8 \"Y\""},
        RuleBreak{"root linked as a child", [](Sample& s) { s.layout.SetNextSibling(s.b, 1); },
                  "is the root and cannot be linked into the tree (it is the next sibling of element 5"},
        RuleBreak{"child link out of range", [](Sample& s) { s.layout.SetFirstChild(s.d, 40); },
                  "element 4 \"D\": its first child is element 40, out of range (the layout has 6 elements)"},
        RuleBreak{"sibling link out of range", [](Sample& s) { s.layout.SetNextSibling(s.p, 7); },
                  "element 6 \"p\": its next sibling is element 7, out of range"},
        // Links are 32-bit: a link past them stays out of range instead of
        // wrapping round to element 3.
        RuleBreak{"child link past 32 bits",
                  [](Sample& s) { s.layout.SetFirstChild(s.d, (1ul << 32) + s.a); },
                  "element 4 \"D\": its first child is element 4294967295, out of range"},
        RuleBreak{"data block out of range", [](Sample& s) { s.layout.AddDataBlock(0); },
                  "data block 6 names element 0, out of range (the layout has 6 elements)"},
        RuleBreak{"file with children", [](Sample& s) { s.layout.SetFirstChild(s.a, s.p); },
                  "element 3 \"a.txt\" is a file but has children"},
        RuleBreak{"no file-system element", [](Sample& s) { s.layout.SetKind(s.fs, ElementKind::Marker); },
                  "no file-system element"},
        RuleBreak{"two file-system elements",
                  [](Sample& s) {
                      // The second file-system element is listed as a data block too, so that the
                      // number of such elements is the rule being broken and not a missing block.
                      s.layout.AddDataBlock(s.layout.AddElement(ElementKind::FileSystem, "fs2", 9000));
                  },
                  "2 file-system elements (element 2 \"(file system)\", element 7 \"fs2\")"},
        RuleBreak{"file-system element not listed",
                  [](Sample& s) {
                      // Turning the old element into a marker keeps the number of file-system
                      // elements at one, and a listed marker is allowed. What remains wrong is
                      // that the new element 7 is in no data block.
                      s.layout.SetKind(s.fs, ElementKind::Marker);
                      s.layout.AddElement(ElementKind::FileSystem, "unlisted", 9000);
                  },
                  "the file-system element, element 7 \"unlisted\", is not listed in the data blocks"}),
    [](const ::testing::TestParamInfo<RuleBreak>& info) {
        // GoogleTest requires unique parameter names made of letters, digits and underscores, so
        // "place-holder in the tree" becomes "place_holder_in_the_tree". The cast is needed
        // because std::isalnum is undefined for a negative char.
        std::string name;
        for (const char* c = info.param.rule; *c != '\0'; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

// The permitted neighbours of the broken rules: an empty element may be in the tree if its size is
// not 0, and a placeholder may be listed without being in the tree, where a file may not.
TEST(Layout, NonEmptyEmptyElementAndUnlistedPlaceHolderPass) {
    Sample s;
    s.layout.AddDataBlock(s.layout.AddChild(s.d, ElementKind::Empty, "e", 3000));
    // A listed place-holder outside the tree only reserves room: allowed.
    s.layout.AddDataBlock(s.layout.AddElement(ElementKind::PlaceHolder, "outside", 10));
    // A directory or marker listed as a data block is listed and takes nothing.
    s.layout.AddDataBlock(s.d);
    // The marker stays outside the tree, since a directory holding one is a problem even though
    // listing it is not.
    s.layout.AddDataBlock(s.layout.AddElement(ElementKind::Marker, "mark"));
    EXPECT_THAT(s.layout.Validate(), ::testing::IsEmpty());
}

// Bytes of a string, for comparing encodings.
std::vector<int> Bytes(const std::string& text) {
    // Reading each char as unsigned keeps E9 at 233 where char is signed, instead of turning it
    // into a negative number that would not match the expected lists.
    std::vector<int> bytes;
    for (unsigned char c : text)
        bytes.push_back(c);
    return bytes;
}

// The first byte tells the width of the rest: 8 for one byte per character, 16 for two bytes with
// the high one first, so U+65E5 becomes 65 E5. One character above U+00FF switches the whole name
// to 16, which is why é is E9 in one row and 00 E9 in another. Text that is not valid UTF-8 is not
// refused but copied byte by byte under 8.
TEST(DiscName, EncodesAsTheImageBuilderStoresNames) {
    struct Case {
        const char* name;
        std::vector<int> encoded;
    };
    const Case cases[] = {
        {"a.txt", {8, 'a', '.', 't', 'x', 't'}},
        {"\xC3\xA9.txt", {8, 0xE9, '.', 't', 'x', 't'}},        // é: one byte under ID 8
        {"\xE6\x97\xA5\xE6\x9C\xAC", {16, 0x65, 0xE5, 0x67, 0x2C}},  // 日本: two bytes each under ID 16
        {"\xCE\xB1\xC3\xA9", {16, 0x03, 0xB1, 0x00, 0xE9}},     // αé: one character above U+00FF
        {"\xE9t\xE9", {8, 0xE9, 't', 0xE9}},                    // not UTF-8: the bytes as they are
        {"\xC0\xAF", {8, 0xC0, 0xAF}},                          // overlong form: not UTF-8
        {"\xED\xA0\x80", {8, 0xED, 0xA0, 0x80}},                // a surrogate: not UTF-8
        {"", {8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> encoded = EncodeDiscName(c.name);
        // Has to stop the test here, because the next line dereferences the optional.
        ASSERT_TRUE(encoded.has_value());
        EXPECT_EQ(Bytes(*encoded), c.encoded);
    }
    // U+1F600 does not fit into two bytes, so there is no encoding at all, unlike the malformed
    // names above.
    EXPECT_EQ(EncodeDiscName("smile\xF0\x9F\x98\x80"), std::nullopt);  // U+1F600
    EXPECT_TRUE(IsValidUtf8("\xC3\xA9"));
    EXPECT_FALSE(IsValidUtf8("\xC3"));
}

std::string Repeat(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// The limit counts bytes after encoding and without the leading ID byte: 253 letters pass, 254 do
// not. With two bytes per character, 126 characters make 252 and pass, while 127 make 254 and
// fail. The length of the UTF-8 text plays no part, as the 506-byte name shows.
TEST(Layout, CheckNamesRefusesWhatTheDiscCannotHold) {
    const std::string cjk = "\xE6\x97\xA5";  // 日, two bytes once encoded
    struct Case {
        // A std::string rather than a const char*, so that the name with a NUL inside keeps all
        // three of its bytes.
        std::string name;
        const char* expected;  // nullptr: the name passes
    };
    const Case cases[] = {
        {std::string(253, 'n'), nullptr},
        {std::string(254, 'n'), "254 bytes once encoded for the disc, at most 253"},
        {Repeat("\xC3\xA9", 253), nullptr},  // 506 bytes of UTF-8, 253 once encoded
        {Repeat(cjk, 126), nullptr},
        {Repeat(cjk, 127), "254 bytes once encoded for the disc, at most 253"},
        {"x\xF0\x9F\x98\x80", "holds a character above U+FFFF"},
        {"", "has an empty name"},
        {".", "\".\" and \"..\" cannot be names"},
        {"..", "\".\" and \"..\" cannot be names"},
        {"a/b", "cannot hold \"/\" or a NUL byte"},
        {std::string("a\0b", 3), "cannot hold \"/\" or a NUL byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Sample for each name, with only b renamed, so that exactly one problem can appear
        // and it must name element 5.
        Sample s;
        s.layout.SetName(s.b, c.name);
        const std::vector<std::string> problems = s.layout.CheckNames();
        if (c.expected == nullptr) {
            EXPECT_THAT(problems, ::testing::IsEmpty());
        } else {
            ASSERT_EQ(problems.size(), 1u);
            EXPECT_THAT(problems[0], HasSubstr(c.expected));
            EXPECT_THAT(problems[0], HasSubstr("element 5"));
        }
    }
}

TEST(Layout, CheckNamesFindsNamesThatMeetOnTheDisc) {
    // "é" in UTF-8 and the single byte E9 are both stored as 08 E9.
    Sample s;
    // These become elements 7 and 8. The later one is reported first, with its path, followed by
    // the earlier one it collides with. Its lone E9 byte is printed as an escape, while the valid
    // UTF-8 name is shown unchanged.
    const unsigned long utf8 = s.layout.AddChild(s.d, ElementKind::File, "\xC3\xA9", 1);
    const unsigned long latin1 = s.layout.AddChild(s.d, ElementKind::File, "\xE9", 1);
    s.layout.AddDataBlock(utf8);
    s.layout.AddDataBlock(latin1);
    const std::vector<std::string> problems = s.layout.CheckNames();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_THAT(problems[0],
                HasSubstr("element 8 \"D/\\xE9\" and element 7 \"\xC3\xA9\" have the same name"));
    // The same name in two directories is fine.
    Sample t;
    // b lies in D and a.txt in the root, so equal names do not collide: names are compared only
    // within one directory.
    t.layout.SetName(t.b, "a.txt");
    EXPECT_THAT(t.layout.CheckNames(), ::testing::IsEmpty());
}

// Enough names for the check to run on several threads: the problems still
// come in the walk's order (the root, then its directories last to first).
TEST(Layout, CheckNamesOfALargeTreeReportsInTheWalksOrder) {
    // Nothing is added as a data block, yet just the four planted problems are expected:
    // CheckNames looks at the names in the tree and leaves block rules to Validate. The tree has
    // about 20,000 files.
    Layout layout;
    layout.AddChild(Layout::kRoot, ElementKind::File, "", 1);
    std::vector<unsigned long> folders;
    for (int d = 1; d <= 40; ++d) {
        folders.push_back(layout.AddChild(Layout::kRoot, ElementKind::Directory, "D" + std::to_string(d)));
        for (int f = 0; f < 500; ++f)
            layout.AddChild(folders.back(), ElementKind::File, "f" + std::to_string(f), 1);
    }
    // Each of these folders already has an f7 from the loop above, so this adds one duplicate to
    // each. They are planted in the order 3, 17, 25 but expected as 25, 17, 3, so an order taken
    // from the calls would fail. D1 is at index 0, hence d - 1.
    for (int d : {3, 17, 25})
        layout.AddChild(folders[d - 1], ElementKind::File, "f7", 1);
    const std::vector<std::string> problems = layout.CheckNames();
    ASSERT_EQ(problems.size(), 4u);
    EXPECT_THAT(problems[0], HasSubstr("has an empty name"));
    EXPECT_THAT(problems[1], HasSubstr("\"D25/f7\" and element"));
    EXPECT_THAT(problems[2], HasSubstr("\"D17/f7\" and element"));
    EXPECT_THAT(problems[3], HasSubstr("\"D3/f7\" and element"));
}

// Control bytes, 7F and bytes that are not part of valid UTF-8 become \x and two upper-case hex
// digits, so a message cannot be cut short by a NUL or garbled by a stray byte.
TEST(Layout, MessagesShowUnprintableBytesAsHex) {
    EXPECT_EQ(vekudfs::Printable(std::string("a\0b", 3)), "a\\x00b");
    EXPECT_EQ(vekudfs::Printable("\xE9t\xE9"), "\\xE9t\\xE9");
    EXPECT_EQ(vekudfs::Printable("tab\there\x7F"), "tab\\x09here\\x7F");
    EXPECT_EQ(vekudfs::Printable("\xC3\xA9 \xE6\x97\xA5"), "\xC3\xA9 \xE6\x97\xA5");  // UTF-8 stays as it is
    Sample s;
    s.layout.SetName(s.a, std::string("x\0y", 3));
    // Lists a a second time to make Validate print its name. The duplicate is the sole problem
    // expected: a NUL in a name is for CheckNames to report, not Validate.
    s.layout.AddDataBlock(s.a);
    EXPECT_THAT(s.layout.Validate(),
                ::testing::ElementsAre(HasSubstr("element 3 \"x\\x00y\" is listed twice")));
}

// what() is the heading followed by each problem on a new line, indented by two spaces and with no
// newline at the end. The heading and the list also stay available separately, so a caller does
// not have to split the text.
TEST(LayoutError, ListsEveryProblemOnItsOwnLine) {
    const LayoutError error("names the disc cannot hold:", {"one", "two"});
    EXPECT_STREQ(error.what(), "names the disc cannot hold:\n  one\n  two");
    EXPECT_EQ(error.Problems().size(), 2u);
    EXPECT_EQ(error.Message(), "names the disc cannot hold:");
}

}  // namespace

}  // namespace veklayout
