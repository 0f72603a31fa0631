/*
 * These tests pin down the JSON form of a disc layout: what WriteLayoutJson puts out, what
 * ReadLayoutJson takes back, and the wording and place of its refusals. Two valid samples feed
 * many of the tests: EveryKind builds a layout through the Layout calls for the writing side, and
 * kBase is a small text that the refusal tests break in one way at a time. A bad input has to end
 * in a LayoutError, whose text is compared by substring or as a whole. Later tests fix which fault
 * wins when a text has several, and how ReadLayoutJsonFile puts the file's path into the message.
 */
#include "layout/layout_json.h"
#include "support/temp_tree.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace veklayout {

namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// One of each kind, names that are not UTF-8, a size above 4 GiB, both layers.
Layout EveryKind() {
    // The byte E9 opens a three-byte sequence in UTF-8, and "t" cannot continue one, so this path
    // is not valid UTF-8 and has to be written as hex. The "t" also ends the C++ escape, since it
    // is no hexadecimal digit.
    Layout layout("/discs/\xE9t\xE9");
    layout.SetName(1, "\xE9t\xE9");
    // Ids follow the order of the calls, with the root as 1: this element is 2, VIDEO_TS is 3, and
    // the marker at the end is 11. WritesTheRootsSourceAlone relies on VIDEO_TS being 3, so a new
    // element belongs after the existing ones.
    const unsigned long fs = layout.AddElement(ElementKind::FileSystem, "(file system)", 81920);
    const unsigned long video =
        layout.AddChild(1, ElementKind::Directory, "VIDEO_TS", 0);
    const unsigned long ifo = layout.AddChild(video, ElementKind::File, "VIDEO_TS.IFO", 12288);
    // The ull suffix makes the shift 64 bits wide; 5 << 30 would overflow an int. The result,
    // 5368709120, is above 4294967295, so a size cut to 32 bits anywhere on the way would show up
    // in the tests.
    const unsigned long big = layout.AddChild(1, ElementKind::File, "big \"quoted\".bin", 5ull << 30, "", 1);
    const unsigned long latin1 = layout.AddChild(1, ElementKind::File, "\xE9t\xE9.txt", 0);
    const unsigned long cjk = layout.AddChild(1, ElementKind::File, "\xE6\x97\xA5\xE6\x9C\xAC.txt", 1);
    const unsigned long holder = layout.AddChild(1, ElementKind::PlaceHolder, "reserved", 100000, "", 1);
    const unsigned long empty = layout.AddChild(video, ElementKind::Empty, "gap", 3000);
    // The two directories below the root, this one and VIDEO_TS, get no data block, and the layout
    // still has to pass Validate. Files, by contrast, are refused without one.
    layout.AddChild(1, ElementKind::Directory, "empty folder");
    const unsigned long marker = layout.AddElement(ElementKind::Marker, "layer change", 0, 1);
    // The blocks are added in the order 2, 4, 9, 5, 11, 6, 7, 8, which is not the order of the
    // ids, so a writer or reader that sorted them would change the list. The root is left out
    // because it is already data block 1; the reader refuses a list that starts with another
    // element.
    for (unsigned long e : {fs, ifo, empty, big, marker, latin1, cjk, holder})
        layout.AddDataBlock(e);
    layout.SetVolumeName("DISC \xE9");
    layout.SetVolumeSetName("SET");
    layout.SetMediaHint("dvd+r-dl");
    return layout;
}

TEST(LayoutJson, WritingThenReadingGivesTheSameLayout) {
    const Layout layout = EveryKind();
    // Reading applies the builder's rules as well, so a sample that broke them would be written
    // and then refused. Checking first makes a mistake in EveryKind show up as such and not as a
    // failure of the round trip.
    ASSERT_THAT(layout.Validate(), ::testing::IsEmpty());
    const std::string text = WriteLayoutJson(layout);
    const Layout read = ReadLayoutJson(text);
    EXPECT_TRUE(read == layout) << text;
    // Comparing the second text with the first also shows that writing is repeatable: the same
    // layout gives the same bytes, with fields, elements and data blocks in the same order.
    EXPECT_EQ(WriteLayoutJson(read), text);
}

TEST(LayoutJson, WritesBytesThatAreNotUtf8AsHex) {
    const std::string text = WriteLayoutJson(EveryKind());
    // The hex is two lower-case digits for each byte of the name: e9, 74 for "t", e9, then 2e 74
    // 78 74 for ".txt". One bad byte turns the whole string into hex under a key ending in "Hex";
    // valid and invalid parts are not mixed.
    EXPECT_THAT(text, HasSubstr("\"nameHex\": \"e974e92e747874\""));
    EXPECT_THAT(text, HasSubstr("\"volumeHex\": \"4449534320e9\""));
    EXPECT_THAT(text, HasSubstr("\"sourceHex\": \"2f64697363732fe974e9\""));
    EXPECT_THAT(text, HasSubstr("\"name\": \"\xE6\x97\xA5\xE6\x9C\xAC.txt\""));  // UTF-8 stays readable
    // The substring covers the spacing and the order of the fields too: name, size, layer, with
    // one blank after each colon and comma. A change of the writer's formatting breaks this line
    // even if the JSON means the same.
    EXPECT_THAT(text, HasSubstr("\"name\": \"big \\\"quoted\\\".bin\", \"size\": 5368709120, \"layer\": 1"));
    EXPECT_THAT(text, HasSubstr("{\"id\": 1, \"kind\": \"directory\""));
    // The text is JSON that any reader takes.
    json parsed;
    EXPECT_NO_THROW(parsed = json::parse(text));
}

// The ids run from 1 to 4 in the order of the list, so the element with id n is at index n - 1:
// "a.txt" is id 3 but "/elements/2" in a message. The expected texts of the refusal tests depend
// on these positions, ids and names, so a change here has to be carried through all of them.
// Directory 4 has no data block, which is allowed.
const char* const kBase = R"json({
  "version": 1,
  "volume": "DISC",
  "elements": [
    {"id": 1, "kind": "directory", "name": "disc", "source": "/discs/disc", "children": [3, 4]},
    {"id": 2, "kind": "filesystem", "name": "(file system)", "size": 40960},
    {"id": 3, "kind": "file", "name": "a.txt", "size": 5, "layer": 0},
    {"id": 4, "kind": "directory", "name": "D", "children": []}
  ],
  "dataBlocks": [1, 2, 3]
})json";

TEST(LayoutJson, ReadsTheFormatAsDocumented) {
    const Layout layout = ReadLayoutJson(kBase);
    EXPECT_EQ(layout.ElementCount(), 4u);
    EXPECT_EQ(layout.SourcePath(1), "/discs/disc");
    EXPECT_EQ(layout.VolumeName(), "DISC");
    EXPECT_EQ(layout.VolumeSetName(), "DISC");  // defaults to the volume name
    // "media" is absent from kBase. A missing optional field reads as an empty string here, while
    // the volume set name falls back to another field.
    EXPECT_EQ(layout.MediaHint(), "");
    EXPECT_EQ(layout.Kind(2), ElementKind::FileSystem);
    EXPECT_EQ(layout.Size(2), 40960u);
    EXPECT_EQ(layout.Children(1), (std::vector<unsigned long>{3, 4}));
    EXPECT_EQ(layout.DataBlocks(), (std::vector<unsigned long>{1, 2, 3}));
}

// Only the root's source is written: the files are read below it, so a path
// recorded for another element would only mislead an editor of the file.
TEST(LayoutJson, WritesTheRootsSourceAlone) {
    Layout layout = EveryKind();
    layout.SetSourcePath(3, "/elsewhere/VIDEO_TS");
    const std::string text = WriteLayoutJson(layout);
    EXPECT_EQ(text.find("/elsewhere"), std::string::npos) << text;
    // The comparison is with a fresh EveryKind() and not with the changed layout, because the path
    // set on element 3 is dropped in writing and cannot come back.
    EXPECT_TRUE(ReadLayoutJson(text) == EveryKind());
}

// Ids need not run from 1 to N: any positive ids, each once, are numbered in
// ascending order, and the root is the element with the smallest id. So an
// element deleted by hand leaves a gap and no renumbering.
TEST(LayoutJson, TakesAnyPositiveUniqueIdsInAscendingOrder) {
    // Ids 10, 20, 30 and 70 become 1, 2, 3 and 4, although 70 is listed first. The references are
    // translated with them: children [30, 70] become {3, 4}, and the data blocks become {1, 2, 3,
    // 4}. The numbers after reading therefore need not match those in the file.
    const Layout layout = ReadLayoutJson(R"({
      "version": 1, "volume": "V",
      "elements": [
        {"id": 70, "kind": "file", "name": "b.txt", "size": 7},
        {"id": 10, "kind": "directory", "name": "", "source": "src", "children": [30, 70]},
        {"id": 20, "kind": "filesystem", "name": "fs", "size": 40960},
        {"id": 30, "kind": "file", "name": "a.txt", "size": 5}
      ],
      "dataBlocks": [10, 20, 30, 70]
    })");
    EXPECT_EQ(layout.ElementCount(), 4u);
    EXPECT_EQ(layout.SourcePath(Layout::kRoot), "src");
    EXPECT_EQ(layout.Kind(2), ElementKind::FileSystem);
    EXPECT_EQ(layout.Name(3), "a.txt");
    EXPECT_EQ(layout.Name(4), "b.txt");
    EXPECT_EQ(layout.Children(Layout::kRoot), (std::vector<unsigned long>{3, 4}));
    EXPECT_EQ(layout.DataBlocks(), (std::vector<unsigned long>{1, 2, 3, 4}));

    // The builder's checks name the elements by the file's ids.
    json document = json::parse(R"({
      "version": 1, "volume": "V",
      "elements": [
        {"id": 5, "kind": "directory", "name": "", "source": "src", "children": [9]},
        {"id": 7, "kind": "filesystem", "name": "fs", "size": 40960},
        {"id": 9, "kind": "file", "name": "a.txt", "size": 5}
      ],
      "dataBlocks": [5, 7]
    })");
    try {
        // Ids 5, 7 and 9 become 1, 2 and 3 inside the layout, and file 9 has no data block. The
        // message has to say 9 and 5, so the reader must keep the file's ids until the builder's
        // checks are done; reporting 3 and 1 would send the user to elements that are not in the
        // file.
        ReadLayoutJson(document.dump());
        FAIL() << "accepted";
    } catch (const LayoutError& e) {
        // This has to be an ASSERT: it leaves the test when the count is wrong, so that
        // Problems()[0] is not read from an empty list.
        ASSERT_EQ(e.Problems().size(), 1u);
        EXPECT_EQ(e.Problems()[0], "element 9 \"a.txt\" (file) in element 5 \"\" has no data block");
    }
}

TEST(LayoutJson, TakesElementsInAnyOrderAndComments) {
    // The text goes to the reader directly, because json::parse with its default settings refuses
    // comments. Both comment forms are covered, and the root stands second in the list, so it has
    // to be found by its smallest id and not by its position.
    const Layout layout = ReadLayoutJson(R"({
      // a hand-edited layout
      "version": 1, "volume": "V", "volumeSet": "S", "media": "dvd-r",
      "elements": [
        {"id": 3, "kind": "file", "name": "a.txt", "size": 5},
        {"id": 1, "kind": "directory", "name": "", "source": "src", "children": [3]},
        {"id": 2, "kind": "filesystem", "name": "fs", "size": 40960} /* room for entries */
      ],
      "dataBlocks": [1, 2, 3]
    })");
    EXPECT_EQ(layout.Name(3), "a.txt");
    EXPECT_EQ(layout.VolumeSetName(), "S");
    EXPECT_EQ(layout.MediaHint(), "dvd-r");
}

// One way to spoil kBase. The text in "what" also becomes part of the test's name, so it has to
// stay unique even after the characters other than letters and digits are replaced.
struct Malformed {
    const char* what;
    std::function<void(json&)> change;
    const char* expected;
};

class MalformedLayout : public ::testing::TestWithParam<Malformed> {};

// Each case parses kBase anew and edits its own copy, so no change leaks into another case. The
// edited document starts out valid, which makes the edit the cause of the refusal.
TEST_P(MalformedLayout, IsRefusedNamingThePlace) {
    json document = json::parse(kBase);
    GetParam().change(document);
    try {
        // dump() writes the keys of an object in alphabetical order, so the reader meets
        // "dataBlocks" before "elements", and "version" after both. Block ids thus arrive before
        // the elements they refer to and can be resolved only later. A json object also cannot
        // hold a key twice, and dump() throws on bad UTF-8, so such faults are tested with plain
        // text further down.
        ReadLayoutJson(document.dump());
        FAIL() << "accepted: " << document.dump();
    } catch (const LayoutError& e) {
        // Only LayoutError is caught. An exception of another type, such as one from the JSON
        // library, passes through and fails the test.
        EXPECT_THAT(e.what(), HasSubstr(GetParam().expected));
    }
}

// The index is the position in the list, counted from 0, and not the id: Element(d, 2) is the
// element with id 3. It returns a reference, so assignments and erase act on the document itself.
json& Element(json& document, int index) {
    return document["elements"][index];
}

// Bounds are tried just outside the range: size 8796093020161 against a limit of 8796093020160,
// layer 2 against 1, a name of 254 bytes against 253. In the edits, {3} assigned to a json value
// makes a list of one number, not the number 3. When id 2 is changed to 99 the ids are 1, 3, 4 and
// 99, so data block entry 2 finds nothing, and the message adds "with gaps"; without gaps it gives
// the plain range.
INSTANTIATE_TEST_SUITE_P(
    LayoutJson, MalformedLayout,
    ::testing::Values(
        Malformed{"not an object", [](json& d) { d = json::array({1}); },
                  "top level: must be the layout (a JSON object), found an array"},
        Malformed{"no version", [](json& d) { d.erase("version"); }, "top level: missing field \"version\""},
        Malformed{"unknown version", [](json& d) { d["version"] = 2; },
                  "/version: version 2 is not known (this reader reads version 1)"},
        Malformed{"version as text", [](json& d) { d["version"] = "1"; },
                  "/version: must be a whole number from 0 to 4294967295, found a string"},
        Malformed{"unknown top-level field", [](json& d) { d["volumes"] = "x"; },
                  "/volumes: unknown field \"volumes\""},
        Malformed{"no volume", [](json& d) { d.erase("volume"); }, "top level: missing field \"volume\""},
        Malformed{"volume as number", [](json& d) { d["volume"] = 7; }, "/volume: must be a string, found a number"},
        Malformed{"elements as object", [](json& d) { d["elements"] = json::object(); },
                  "/elements: must be the list of elements (a JSON array), found an object"},
        Malformed{"no elements", [](json& d) { d["elements"] = json::array(); },
                  "/elements: must hold at least the root directory"},
        Malformed{"element not an object", [](json& d) { Element(d, 1) = 5; },
                  "/elements/1: must be an element (a JSON object), found a number"},
        Malformed{"no id", [](json& d) { Element(d, 1).erase("id"); }, "/elements/1: missing field \"id\""},
        // Any positive ids may be used, but references name them as they are.
        Malformed{"reference to a renumbered element", [](json& d) { Element(d, 1)["id"] = 99; },
                  "/dataBlocks/1: element 2 does not exist (the file's ids run from 1 to 99, with gaps)"},
        Malformed{"id zero", [](json& d) { Element(d, 1)["id"] = 0; },
                  "/elements/1/id: must be an element id (a whole number from 1), found 0"},
        Malformed{"id negative", [](json& d) { Element(d, 1)["id"] = -2; },
                  "/elements/1/id: must be an element id (a whole number from 1), found a negative number"},
        Malformed{"duplicate id", [](json& d) { Element(d, 2)["id"] = 2; },
                  "/elements/2/id: id 2 is already used by /elements/1"},
        Malformed{"unknown kind", [](json& d) { Element(d, 3)["kind"] = "folder"; },
                  "/elements/3/kind: unknown kind \"folder\" (known: directory, file, placeholder, empty, marker, "
                  "filesystem)"},
        Malformed{"kind as number", [](json& d) { Element(d, 3)["kind"] = 1; },
                  "/elements/3/kind: must be a string, found a number"},
        Malformed{"no kind", [](json& d) { Element(d, 3).erase("kind"); }, "/elements/3: missing field \"kind\""},
        Malformed{"no name", [](json& d) { Element(d, 2).erase("name"); }, "/elements/2: missing field \"name\""},
        Malformed{"name twice", [](json& d) { Element(d, 2)["nameHex"] = "61"; },
                  "/elements/2: give \"name\" or \"nameHex\", not both"},
        Malformed{"odd hex",
                  [](json& d) {
                      // The plain name has to go first: with both keys present the reader would
                      // complain about giving both, as the case "name twice" shows, and the digits
                      // would not be what is reported.
                      Element(d, 2).erase("name");
                      Element(d, 2)["nameHex"] = "616";
                  },
                  "/elements/2/nameHex: must hold an even number of hexadecimal digits"},
        Malformed{"not hex",
                  [](json& d) {
                      Element(d, 2).erase("name");
                      // Four characters pass the test for an even length, so the check of the
                      // digits is reached. Positions count characters from 0: "61" is good, and
                      // "zz" starts at 2.
                      Element(d, 2)["nameHex"] = "61zz";
                  },
                  "/elements/2/nameHex: must hold hexadecimal digits only (0-9, a-f), found \"zz\" at position 2"},
        Malformed{"no size for a file", [](json& d) { Element(d, 2).erase("size"); },
                  "/elements/2: missing field \"size\""},
        Malformed{"negative size", [](json& d) { Element(d, 2)["size"] = -1; },
                  "/elements/2/size: must be a whole number from 0 to 8796093020160, found a negative number"},
        Malformed{"fractional size", [](json& d) { Element(d, 2)["size"] = 1.5; },
                  "/elements/2/size: must be a whole number from 0 to 8796093020160, found a number with a fraction"},
        Malformed{"size as text", [](json& d) { Element(d, 2)["size"] = "5"; }, "/elements/2/size: must be a whole"},
        Malformed{"size above any disc", [](json& d) { Element(d, 2)["size"] = 8796093020161ull; },
                  "/elements/2/size: 8796093020161 is out of range (at most 8796093020160)"},
        Malformed{"size beyond 64 bits", [](json& d) { Element(d, 2)["size"] = 1e30; },
                  "/elements/2/size: is out of range (at most 8796093020160)"},
        Malformed{"layer 2", [](json& d) { Element(d, 2)["layer"] = 2; },
                  "/elements/2/layer: 2 is out of range (at most 1)"},
        Malformed{"root without source", [](json& d) { Element(d, 0).erase("source"); },
                  "/elements/0: missing field \"source\""},
        Malformed{"root with an empty source", [](json& d) { Element(d, 0)["source"] = ""; },
                  "/elements/0: the root's source folder cannot be empty"},
        Malformed{"source as array", [](json& d) { Element(d, 0)["source"] = json::array(); },
                  "/elements/0/source: must be a string, found an array"},
        Malformed{"children of a file", [](json& d) { Element(d, 2)["children"] = json::array(); },
                  "/elements/2/children: only a directory has children (this element is a file)"},
        Malformed{"children as text", [](json& d) { Element(d, 0)["children"] = "3"; },
                  "/elements/0/children: must be the list of children (a JSON array), found a string"},
        Malformed{"child out of range", [](json& d) { Element(d, 0)["children"] = {3, 9}; },
                  "/elements/0/children/1: element 9 does not exist (ids run from 1 to 4)"},
        Malformed{"child id beyond 64 bits", [](json& d) { Element(d, 0)["children"] = {1e25}; },
                  "/elements/0/children/0: no element has so large an id"},
        Malformed{"root as child", [](json& d) { Element(d, 3)["children"] = {1}; },
                  "/elements/3/children/0: element 1 is the root (the element with the smallest id) and cannot be "
                  "a child"},
        Malformed{"child of itself", [](json& d) { Element(d, 3)["children"] = {4}; },
                  "/elements/3/children/0: element 4 cannot hold itself"},
        Malformed{"child listed twice", [](json& d) { Element(d, 3)["children"] = {3}; },
                  "/elements/3/children/0: element 3 is already a child at /elements/0/children/0"},
        Malformed{"unknown element field", [](json& d) { Element(d, 2)["sise"] = 5; },
                  "/elements/2/sise: unknown field \"sise\""},
        // Files are read below the root's source: another element's would be ignored.
        Malformed{"source on a file", [](json& d) { Element(d, 2)["source"] = "/elsewhere/a.txt"; },
                  "/elements/2/source: unknown field \"source\": only the root (the element with the smallest id) "
                  "has a source"},
        Malformed{"source on a folder", [](json& d) { Element(d, 3)["sourceHex"] = "2f78"; },
                  "/elements/3/sourceHex: unknown field \"sourceHex\": only the root"},
        Malformed{"no data blocks", [](json& d) { d.erase("dataBlocks"); }, "top level: missing field \"dataBlocks\""},
        Malformed{"empty data blocks", [](json& d) { d["dataBlocks"] = json::array(); },
                  "/dataBlocks: must list the root, element 1, as data block 1"},
        Malformed{"data block 1 not the root", [](json& d) { d["dataBlocks"] = {2, 3}; },
                  "/dataBlocks/0: data block 1 must be the root, element 1, not element 2"},
        Malformed{"data block out of range", [](json& d) { d["dataBlocks"] = {1, 2, 7}; },
                  "/dataBlocks/2: element 7 does not exist (ids run from 1 to 4)"},
        Malformed{"data block as text", [](json& d) { d["dataBlocks"] = {1, 2, "3"}; },
                  "/dataBlocks/2: must be an element id, found a string"},
        // The rules of the walk, after reading.
        Malformed{"file without data block", [](json& d) { d["dataBlocks"] = {1, 2}; },
                  "element 3 \"a.txt\" (file) in element 1 \"disc\" has no data block"},
        Malformed{"file listed twice", [](json& d) { d["dataBlocks"] = {1, 2, 3, 3}; },
                  "element 3 \"a.txt\" is listed twice, as data blocks 3 and 4"},
        Malformed{"listed file outside the tree", [](json& d) { Element(d, 0)["children"] = {4}; },
                  "element 3 \"a.txt\" (file) is listed as data block 3 but no directory of the tree holds it"},
        Malformed{"no file-system element", [](json& d) { Element(d, 1)["kind"] = "marker"; },
                  "no file-system element"},
        Malformed{"cycle",
                  [](json& d) {
                      // The root has to let go of element 4 first. An element may be listed as a
                      // child only once, so with 4 still under the root, the link from 5 back to 4
                      // would be refused as a second listing before any search for cycles.
                      Element(d, 0)["children"] = {3};
                      // Now 4 holds 5 and 5 holds 4, with neither reachable from the root. Since
                      // the root cannot be a child and no element has two parents, a cycle that
                      // passes the reading checks is always cut off from the root like this.
                      Element(d, 3)["children"] = {5};
                      // A braced list of pairs that start with a string becomes a JSON object,
                      // while the inner {4} becomes a list with one id. The new element takes
                      // index 4 and id 5.
                      d["elements"].push_back(
                          {{"id", 5}, {"kind", "directory"}, {"name", "E"}, {"children", {4}}});
                  },
                  "the links form a cycle through element 4 \"D\", element 5 \"E\""},
        // Names the disc cannot hold.
        Malformed{"name too long", [](json& d) { Element(d, 2)["name"] = std::string(254, 'n'); },
                  "254 bytes once encoded for the disc, at most 253"},
        Malformed{"empty name", [](json& d) { Element(d, 2)["name"] = ""; },
                  "element 3 in \"\" has an empty name"},
        Malformed{"NUL in a name", [](json& d) { Element(d, 2)["name"] = std::string("a\0b", 3); },
                  "element 3 \"a\\x00b\": a name cannot hold \"/\" or a NUL byte"},
        Malformed{"slash in a name", [](json& d) { Element(d, 3)["name"] = "../D"; },
                  "element 4 \"../D\": a name cannot hold \"/\" or a NUL byte"},
        Malformed{"same name twice", [](json& d) { Element(d, 3)["name"] = "a.txt"; },
                  "have the same name on the disc"}),
    [](const ::testing::TestParamInfo<Malformed>& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter's name, so "size
        // beyond 64 bits" becomes "size_beyond_64_bits".
        std::string name;
        // The cast is needed because std::isalnum is undefined for a negative char value other
        // than EOF.
        for (const char* c = info.param.what; *c != '\0'; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

TEST(LayoutJson, RefusesTextThatIsNotJsonWithLineAndColumn) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"", "not valid JSON: parse error at line 1, column 1"},
        {"{\"version\": 1,,}", "not valid JSON: parse error at line 1, column 15"},
        {"{\n  \"version\": 1\n  \"volume\": \"x\"\n}",
         "not valid JSON: parse error at line 3, column 10: syntax error while parsing object"},
        {"{\"volume\": \"\xE9\"}", "not valid JSON: parse error at line 1, column 14: syntax error while parsing "
                                    "value - invalid string: ill-formed UTF-8 byte"},
        {"{\"volume\": \"\\ud800\"}", "surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF"},
        {"{\"version\": 1} trailing", "not valid JSON: parse error at line 1, column 18"},
        {"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[", "not valid JSON"},
        {"{\"version\": 1e99999}", "not valid JSON: number overflow parsing '1e99999'"},
        // Two equal keys would silently keep the last.
        {R"({"version": 1, "elements": [{"id": 1}, {"id": 2, "size": 1, "size": 2}]})",
         "/elements/1/size: the field \"size\" is given twice"},
        {R"({"version": 1, "version": 1})", "/version: the field \"version\" is given twice"},
        {R"({"a/b~": {"k": [0, {"x": 1, "x": 2}]}})", "/a~1b~0/k/1/x: the field \"x\" is given twice"},
    };
    for (const Case& c : cases) {
        // Several expected texts are alike, so the trace adds the input to a failure's output and
        // shows which case it came from.
        SCOPED_TRACE(c.text);
        try {
            ReadLayoutJson(c.text);
            // FAIL returns from the whole test, so the cases after an accepted text are not run.
            FAIL() << "accepted";
        } catch (const LayoutError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.expected));
        }
    }
}

// An element is read as it comes, but the faults of a file are reported in
// the order of the checks: the whole text's syntax first, then the elements
// by id whatever their place in the file, then the tree, then unknown fields,
// then the data blocks. Each case has its first fault in an element of plain
// fields and another in an element that has some other field, or the other
// way round.
TEST(LayoutJson, ReportsTheFirstFaultInTheOrderOfTheChecks) {
    struct Case {
        const char* what;
        const char* elements;
        const char* blocks;
        const char* expected;
    };
    // Root and file-system element take indexes 0 and 1, so the first element of a case is at
    // "/elements/2" and the next at "/elements/3". The root holds 3, which is why the cases use
    // that id.
    const char* const root = R"({"id": 1, "kind": "directory", "name": "d", "source": "s", "children": [3]})";
    const char* const fs = R"({"id": 2, "kind": "filesystem", "name": "fs", "size": 40960})";
    const Case cases[] = {
        {"a fault of syntax after a bad element", R"({"id": 3, "kind": "file", "name": "a", "size": -1}, [})", "1",
         "not valid JSON: parse error at line 1"},
        {"a field twice in a later element",
         R"({"id": 3, "kind": "folder", "name": "a"}, {"id": 4, "kind": "file", "name": "b", "name": "c"})", "1",
         "/elements/3/name: the field \"name\" is given twice"},
        {"a field twice deep in an element",
         R"({"id": 3, "kind": "file", "name": "a", "x": {"y": [{"z": 1, "z": 2}]}})", "1",
         "/elements/2/x/y/0/z: the field \"z\" is given twice"},
        {"a list where an element goes", R"([3], {"id": 3, "kind": "file", "name": "a", "size": 1})", "1",
         "/elements/2: must be an element (a JSON object), found an array"},
        {"a lower id listed later, plain one first",
         R"({"id": 4, "kind": "file", "name": "b"}, {"id": 3, "kind": "folder", "name": "a"})", "1",
         "/elements/3/kind: unknown kind \"folder\""},
        {"a lower id listed later, plain one last",
         R"({"id": 4, "kind": "file", "name": "b", "layer": 2}, {"id": 3, "kind": "file", "name": "a"})", "1",
         "/elements/3: missing field \"size\""},
        {"an element's fault before a child's",
         R"({"id": 3, "kind": "file", "name": "a", "size": 1, "children": [9]}, {"id": 4, "kind": "file", "name": "b", "size": "1"})",
         "1", "/elements/3/size: must be a whole number from 0 to 8796093020160, found a string"},
        {"a child's fault before an unknown field",
         R"({"id": 3, "kind": "file", "name": "a", "size": 1, "sise": 1}, {"id": 4, "kind": "directory", "name": "b", "children": [9]})",
         "1", "/elements/3/children/0: element 9 does not exist (ids run from 1 to 4)"},
        {"an unknown field before a data block's fault",
         R"({"id": 3, "kind": "file", "name": "a", "size": 1, "sise": 1})", "1, 2, 9",
         "/elements/2/sise: unknown field \"sise\""},
        {"a data block that is no number after good ones", R"({"id": 3, "kind": "file", "name": "a", "size": 1})",
         "1, 2, {\"id\": 3}, 9", "/dataBlocks/2: must be an element id, found an object"},
        {"a missing data block before one that is no number", R"({"id": 3, "kind": "file", "name": "a", "size": 1})",
         "1, 9, \"3\"", "/dataBlocks/1: element 9 does not exist (ids run from 1 to 3)"},
        {"a data block beyond 64 bits first", R"({"id": 3, "kind": "file", "name": "a", "size": 1})", "1e30, 1",
         "/dataBlocks/0: no element has so large an id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The document is joined as text because a json value could hold neither a broken bracket
        // nor a key given twice. Elements and blocks go in unparsed, so a block list may contain
        // an object or a string.
        const std::string text = std::string(R"({"version": 1, "volume": "V", "elements": [)") + root + ", " + fs +
                                 ", " + c.elements + R"(], "dataBlocks": [)" + c.blocks + "]}";
        try {
            ReadLayoutJson(text);
            FAIL() << "accepted: " << text;
        } catch (const LayoutError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.expected)) << text;
        }
    }
}

TEST(LayoutJson, ValidationProblemsAreListedOneByOne) {
    json document = json::parse(kBase);
    // Blocks 2 and 3 both name the file, and element 2 is missing. A fault found while reading
    // ends it at once, but the builder's rules are checked to the end, so both problems have to
    // arrive in one error, in this order.
    document["dataBlocks"] = {1, 3, 3};  // listed twice, and the file-system element unlisted
    try {
        ReadLayoutJson(document.dump());
        FAIL() << "accepted";
    } catch (const LayoutError& e) {
        EXPECT_EQ(e.Message(), "the layout breaks the rules of the image builder:");
        ASSERT_EQ(e.Problems().size(), 2u);
        EXPECT_THAT(e.Problems()[0], HasSubstr("is listed twice"));
        EXPECT_THAT(e.Problems()[1], HasSubstr("is not listed in the data blocks"));
    }
}

TEST(LayoutJson, FileReaderNamesTheFile) {
    const TempTree tree("vekudfs-json");
    const std::filesystem::path folder = tree.Root();
    const std::filesystem::path file = folder / "layout.json";
    // The stream is a temporary that is destroyed at the semicolon, which flushes and closes the
    // file before it is read on the next line.
    std::ofstream(file) << kBase;
    EXPECT_TRUE(ReadLayoutJsonFile(file) == ReadLayoutJson(kBase));

    // Opening the file again empties it first. The new text also lacks "volume", "elements" and
    // "dataBlocks", yet the version is what gets reported: a file of another version is not
    // measured by this version's fields.
    std::ofstream(file) << "{\"version\": 3}";
    try {
        ReadLayoutJsonFile(file);
        FAIL() << "accepted";
    } catch (const LayoutError& e) {
        EXPECT_EQ(std::string(e.what()), file.string() + ": /version: version 3 is not known (this reader reads "
                                                          "version 1)");
    }
    // (the path given, what the message says after it)
    const std::filesystem::path unreadable[][2] = {{folder / "missing.json", "No such file or directory"},
                                                   {folder, "Is a directory"}};
    // On Linux a directory can be opened for reading and fails only at the read itself, so a
    // reader that tested just the opening would miss the second case. The reasons are the system's
    // own error texts.
    for (const auto& [given, reason] : unreadable) {
        try {
            ReadLayoutJsonFile(given);
            // Unlike FAIL, ADD_FAILURE does not return, so the other path is still tried and the
            // cleanup below is reached.
            ADD_FAILURE() << given << " accepted";
        } catch (const LayoutError& e) {
            EXPECT_EQ(std::string(e.what()), "cannot read layout file \"" + given.string() + "\": " + reason.string());
        }
    }
    // This has to come last, because the folder itself served as one of the unreadable paths and
    // had to exist to give "Is a directory".
    std::filesystem::remove_all(folder);
}

}  // namespace

}  // namespace veklayout
