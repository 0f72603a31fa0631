/*
 * Checks the registration, the text file udfs.map that records which sectors of a disc come from
 * which files. Tests save a Registration, load it back and compare, feed the loader broken text,
 * and change files on disk to see FindChangedSources list them and RequireUnchangedSources refuse
 * them. Saving stamps udfs.bin with its size and modification time when the registration has
 * pieces of it, so the image must exist first; source pieces bring their stamps along. Opening a
 * folder also checks who owns it, and leftover temporaries are swept by process number. Failures
 * are told apart by the kind of MediaError and its text.
 */
#include "media/registration.h"

#include "media/media_error.h"
#include "media_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

namespace vekmedia {
namespace {

using test::Bytes;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Sorted, because a directory iterator gives its entries in no fixed order and the tests compare
// whole lists.
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Registration, OddNamesSurviveSaveAndLoad) {
    TempDir dir;
    Registration registration;
    registration.discSectors = 5000;
    // The image piece ends at byte 32768 + 3 x 2048 = 38912, within the 40000 bytes written to
    // udfs.bin below. It has no source stamp; the image is stamped once for the whole
    // registration.
    registration.groups.push_back(Group{dir.Path(), {Piece{"udfs.bin", 16, 3, 32768, std::nullopt}}});
    // Names that could break a format of lines and blank-separated fields: blanks at either end,
    // line breaks, the escape character itself, bytes that are not UTF-8, and 'end', which is also
    // the closing line.
    const std::string names[] = {
        "plain.txt", "with blank", " leading and trailing ", "tab\there", "new\nline", "carriage\rreturn",
        "percent%41", "%", "100%", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", "invalid \xFF\xFE\x80", "del\x7F",
        "-", "end", "\x01\x1F",
    };
    Group odd{"/folder with blanks/and\nnewline/\xFF%", {}};
    // Braced initialisers are evaluated left to right, so the first name gets sector 100 and size
    // 101 x 7 = 707. Different sectors and sizes show a swapped line, and the negative time is one
    // before 1970.
    uint32_t sector = 100;
    for (const std::string& name : names)
        odd.pieces.push_back(Piece{name, sector++, 1, 0, SourceStamp{sector * 7ull, -1234567890123}});
    odd.pieces.back().source->mtimeNs = INT64_MAX;
    registration.groups.push_back(odd);
    registration.groups.push_back(Group{"/empty group", {}});

    // Must exist before the save, which reads its size and time for the stamp.
    WriteFile(dir / "udfs.bin", Bytes(40000, 'u'));

    std::string path = RegistrationPath(dir.Path());
    SaveRegistration(registration, path);
    Registration loaded = LoadRegistration(path);
    ASSERT_TRUE(loaded.imageFile.has_value());
    EXPECT_EQ(loaded.imageFile->size, 40000u);
    // The stamp was made by the save, so it is taken over here; the comparison then covers all the
    // other fields.
    registration.imageFile = loaded.imageFile;
    EXPECT_EQ(loaded, registration);

    // Every piece, group and fixed line is one line of printable fields.
    Bytes text = ReadFile(path);
    size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    // Three fixed lines at the top (format, disc size, image stamp), three groups, one image
    // piece, 15 names and the closing line: 23 in all. An unescaped line break in a name would
    // raise the count.
    EXPECT_EQ(lines, 3 + 3 + 1 + std::size(names) + 1);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\t'), 0);
    // The folder holds the registration and no temporary file.
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"udfs.bin", "udfs.map"}));
}

// The text is written in parts of about 1 MiB as it is made, its lines made
// on a few threads in rounds of runs of one group's pieces: a registration
// of several parts and rounds must load back whole, each line once and in
// its place, empty groups and groups of one piece among the large ones.
TEST(Registration, ARegistrationOfSeveralPartsLoadsBackWhole) {
    TempDir dir;
    Registration registration;
    uint32_t sector = 300;
    // Appends a group whose pieces follow on from the last group's, two sectors each, so none
    // overlap. The names and times carry the index, which makes a lost or misplaced line show in
    // the comparison. The source files are never created: saving and loading take the stamps as
    // given.
    const auto group = [&](const std::string& name, int pieces) {
        Group made{dir.Path() + "/" + name, {}};
        for (int i = 0; i < pieces; ++i) {
            made.pieces.push_back(Piece{"file " + std::to_string(i) + std::string(40, 'n'), sector, 2, 0,
                                        SourceStamp{4000, 1700000000000000000 + i}});
            sector += 2;
        }
        registration.groups.push_back(std::move(made));
    };
    // With g % 3 choosing none, one or 30 pieces, the 1500 small groups hold 500 + 15000 pieces.
    // Together with 40000 and 5000 that makes 60500 pieces.
    group("sources", 40000);
    for (int g = 0; g < 1500; ++g)
        group("sources/f" + std::to_string(g), g % 3 == 0 ? 0 : g % 3 == 1 ? 1 : 30);
    group("sources/last", 5000);
    // The disc ends right after the last piece: 300 + 60500 x 2 = 121300 sectors.
    registration.discSectors = sector;
    const std::string path = RegistrationPath(dir.Path());
    SaveRegistration(registration, path);
    // Proves the text really is longer than three parts of 1 MiB; a smaller one would leave the
    // joins between parts untested.
    EXPECT_GT(ReadFile(path).size(), 3u << 20);
    EXPECT_EQ(LoadRegistration(path), registration);
}

TEST(Registration, SavingReplacesTheOldFileWhole) {
    TempDir dir;
    std::string path = RegistrationPath(dir.Path());
    // Longer than the new text, so a save that merely wrote over the start would leave a tail of
    // 'x' that the loader refuses.
    WriteFile(path, Bytes(100000, 'x'));
    Registration registration;
    registration.discSectors = 10;
    registration.groups.push_back(Group{"/d", {Piece{"f", 0, 10, 0, SourceStamp{1, 2}}}});
    SaveRegistration(registration, path);
    EXPECT_EQ(LoadRegistration(path), registration);
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"udfs.map"});
}

TEST(Registration, SaveRefusesAnInvalidRegistrationAndWritesNothing) {
    TempDir dir;
    Registration registration;
    registration.discSectors = 10;
    // Sectors 5 to 10 on a disc whose last sector is 9. The refusal must leave neither a map nor a
    // temporary file behind.
    registration.groups.push_back(Group{"/d", {Piece{"f", 5, 6, 0, SourceStamp{}}}});
    EXPECT_THROW(SaveRegistration(registration, RegistrationPath(dir.Path())), MediaError);
    EXPECT_TRUE(FolderEntries(dir.Path()).empty());
}

// The image file is stamped when the registration is saved, after the build
// wrote it: one cut short or rewritten since is a change like a source's.
TEST(Registration, SaveStampsTheImageFileAndAChangedOneIsFound) {
    TempDir dir;
    const std::string out = dir / "out";
    std::filesystem::create_directories(out);
    WriteFile(dir / "src", test::Pattern(3000, 1));
    Registration registration;
    registration.discSectors = 100;
    // The second piece starts where the first ends, at byte 38912, and ends at 40960, the size
    // udfs.bin is given below.
    registration.groups.push_back(
        Group{out, {test::ImagePiece(16, 3, 32768), test::ImagePiece(99, 1, 38912)}});
    registration.groups.push_back(Group{dir.Path(), {test::SourcePiece(dir.Path(), "src", 40, 2)}});
    const std::string mapPath = RegistrationPath(out);

    // Without udfs.bin there is nothing to stamp: nothing is saved.
    try {
        SaveRegistration(registration, mapPath);
        ADD_FAILURE() << "saved without udfs.bin";
    } catch (const MediaError& error) {
        EXPECT_EQ(error.GetKind(), MediaError::Kind::Io);
        EXPECT_NE(std::string(error.what()).find("cannot examine the image file '" + out + "/udfs.bin'"),
                  std::string::npos)
            << error.what();
    }
    EXPECT_TRUE(FolderEntries(out).empty());

    const std::string image = out + "/udfs.bin";
    WriteFile(image, test::Pattern(40960, 2));
    SaveRegistration(registration, mapPath);
    Registration loaded = LoadRegistration(mapPath);
    ASSERT_TRUE(loaded.imageFile.has_value());
    EXPECT_EQ(loaded.imageFile->size, 40960u);
    EXPECT_TRUE(FindChangedSources(loaded).empty());

    struct Change {
        const char* what;
        std::function<void()> make;
        std::string says;
    };
    // Each entry changes the image in one way, with the words its report must begin with. Resizing
    // shows in the size, while the rewritten case keeps 40960 bytes and moves just the
    // modification time, so the time has to be compared too.
    const Change changes[] = {
        {"cut short", [&] { std::filesystem::resize_file(image, 20480); }, "size was 40960 bytes, now 20480"},
        {"emptied", [&] { std::filesystem::resize_file(image, 0); }, "size was 40960 bytes, now 0"},
        {"rewritten", [&] {
             struct timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 5}};
             ASSERT_EQ(::utimensat(AT_FDCWD, image.c_str(), times, 0), 0);
         }, "modified since the build"},
        {"removed", [&] { std::filesystem::remove(image); }, "missing"},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        // A fresh image and a new save in each round keep the changes from adding up, since each
        // one is measured against its own stamp.
        WriteFile(image, test::Pattern(40960, 2));
        SaveRegistration(registration, mapPath);
        loaded = LoadRegistration(mapPath);
        change.make();
        std::vector<SourceProblem> problems = FindChangedSources(loaded);
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].path, image);
        EXPECT_TRUE(problems[0].imageFile);
        EXPECT_EQ(problems[0].what.find(change.says), 0u) << problems[0].what;
        try {
            RequireUnchangedSources(loaded);
            ADD_FAILURE() << "the changed image file was accepted";
        } catch (const MediaError& error) {
            EXPECT_EQ(error.GetKind(), MediaError::Kind::SourcesChanged);
            EXPECT_EQ(std::string(error.what()),
                      "the image file udfs.bin has changed since the disc was built; build the disc again:"
                      "\n  '" + image + "': " + problems[0].what);
        }
    }

    // With a source changed as well, both are named.
    WriteFile(dir / "src", test::Pattern(3001, 1));
    // The image is still missing from the last round and loaded still holds that round's stamps,
    // so changing src adds a second problem to the first.
    try {
        RequireUnchangedSources(loaded);
        ADD_FAILURE() << "the changes were accepted";
    } catch (const MediaError& error) {
        std::string text = error.what();
        const std::string head =
            "the image file udfs.bin and 1 source file have changed since the disc was built";
        EXPECT_EQ(text.find(head), 0u) << text;
        EXPECT_NE(text.find("\n  '" + (dir / "src") + "': size was 3000 bytes, now 3001"), std::string::npos)
            << text;
    }
}

TEST(Registration, SaveIntoAMissingFolderFails) {
    TempDir dir;
    Registration registration;
    try {
        // An empty registration is valid, so the failure is the file system's and not a
        // BadRegistration.
        SaveRegistration(registration, dir / "missing/udfs.map");
        FAIL();
    } catch (const MediaError& error) {
        EXPECT_EQ(error.GetKind(), MediaError::Kind::Io);
        EXPECT_NE(std::string(error.what()).find("missing"), std::string::npos) << error.what();
    }
}

TEST(Registration, DiscardRemovesTheFileAndAcceptsNone) {
    TempDir dir;
    std::string path = RegistrationPath(dir.Path());
    WriteFile(path, {'x'});
    DiscardRegistration(path);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_NO_THROW(DiscardRegistration(path));
}

// One text for the loader and the start of the error it must give. An empty 'says' marks a text
// that must load.
struct BadFile {
    const char* text;
    const char* says;  // after "udfs.map: "
};

TEST(Registration, LoadErrorsNameTheLine) {
    const std::string head = "vekudfs-registration 1\ndisc-sectors 1000\n";
    // Several numbers sit right at a limit. 4294967294 sectors is the largest disc, and a file at
    // 4294967292 with 2 sectors ends on its last sector, 4294967293, so it loads; a disc one
    // sector larger is refused. File sizes must fit a signed 64-bit number, so
    // 9223372036854775808, which is 2^63, is the first one out of range. A single blank separates
    // fields, so two in a row give an empty name rather than a missing field. The pieces sharing
    // sector 14 lie in different groups, so the overlap check spans the whole disc.
    const BadFile cases[] = {
        {"", "the file is empty"},
        {"hello\n", "line 1: not a registration file"},
        {"vekudfs-registration 3\n", "line 1: format version '3' is not known"},
        {"vekudfs-registration 1\ngroup /d\n", "line 2: the second line must be 'disc-sectors N'"},
        {"vekudfs-registration 1\n", "line 1: no 'disc-sectors' line"},
        {"vekudfs-registration 1\ndisc-sectors\n", "line 2: 'disc-sectors' takes 1 field, found 0"},
        {"vekudfs-registration 1\ndisc-sectors 1x\n", "line 2: the disc size '1x' is not a decimal number"},
        {"vekudfs-registration 1\ndisc-sectors -1\n", "line 2: the disc size '-1' is not a decimal number"},
        {"vekudfs-registration 1\ndisc-sectors 99999999999999999999\n", "line 2: the disc size"},
        {"vekudfs-registration 1\ndisc-sectors 5\ndisc-sectors 5\n", "line 3: a second 'disc-sectors' line"},
        // A disc whose byte size would wrap around, and one beyond any medium.
        {"vekudfs-registration 1\ndisc-sectors 9007199257036096\n",
         "line 2: the disc size 9007199257036096 sectors is larger than any medium (at most 4294967294)"},
        {"vekudfs-registration 1\ndisc-sectors 4294967295\n", "line 2: the disc size 4294967295 sectors is larger"},
        {"vekudfs-registration 1\ndisc-sectors 4294967294\ngroup /d\nfile a 4294967292 2 0 5 6\nend\n", ""},
        {"group /d\nfile a 1 3 0 9223372036854775808 6\n",
         "line 4: the file size '9223372036854775808' is out of range"},
        {"vekudfs-registration 2\ndisc-sectors 100\nimage-file 18446744073709551615 6\n",
         "line 3: the image file size '18446744073709551615' is out of range"},
        {"image udfs.bin 16 3 32768\n", "line 3: a piece before the first 'group' line"},
        {"group /d\nimage udfs.bin 16 3\n", "line 4: 'image' takes 4 fields, found 3"},
        {"group /d\nfile a 16 3 0 5\n", "line 4: 'file' takes 6 fields, found 5"},
        {"group /d\nfile a 16 3 0 5 6 7\n", "line 4: 'file' takes 6 fields, found 7"},
        {"group /d\nfile a 4294967296 3 0 5 6\n", "line 4: the first sector '4294967296' is out of range"},
        {"group /d\nfile a 1 3 0 5 -\n", "line 4: the modification time '-' is not a decimal number"},
        {"group /d\nfile  1 3 0 5 6\n", "line 4: the file name is empty"},
        {"group /d\nfile a%4 1 3 0 5 6\n", "line 4: bad escape in the file name"},
        {"group /d\nfile a%zz 1 3 0 5 6\n", "line 4: bad escape in the file name"},
        {"group /d\nfile a%00 1 3 0 5 6\n", "line 4: the file name holds a NUL byte"},
        {"group /d\nfile a\tb 1 3 0 5 6\n", "line 4: the file name holds an unescaped control byte"},
        {"group d\nend\n", "line 3: the directory 'd' is not absolute"},
        {"piece a\n", "line 3: unknown line 'piece'"},
        {"\n", "line 3: unknown line ''"},
        {"group /d\nfile a 998 3 0 5 6\nend\n", "line 4: 'a' (sectors 998 to 1000) lies beyond the end of the disc"},
        {"group /d\nfile a 10 5 0 5 6\nfile b 20 1 0 5 6\ngroup /e\nfile c 14 2 0 5 6\nend\n",
         "line 7: 'c' (sectors 14 to 15) overlaps 'a' (sectors 10 to 14, udfs.map: line 4)"},
        {"group /d\n", "line 3: the file ends without its closing 'end' line"},
        {"end\nend\n", "line 4: text after the closing 'end' line"},
        {"end", ""},  // a missing final newline is fine
        // Version 1 has no stamp of the image file; version 2 has one for its image pieces.
        {"image-file 5 6\nend\n", "line 3: unknown line 'image-file'"},
        {"vekudfs-registration 2\ndisc-sectors 100\ngroup /d\nimage udfs.bin 16 3 0\nend\n",
         "no 'image-file' line for the pieces of udfs.bin"},
        {"vekudfs-registration 2\ndisc-sectors 100\nimage-file 5\n",
         "line 3: 'image-file' takes 2 fields, found 1"},
        {"vekudfs-registration 2\ndisc-sectors 100\nimage-file 5 x\n",
         "line 3: the image file modification time 'x' is not a decimal number"},
        {"vekudfs-registration 2\ndisc-sectors 100\nimage-file 5 6\nimage-file 5 6\n",
         "line 4: a second 'image-file' line"},
        {"vekudfs-registration 2\ndisc-sectors 100\ngroup /d\nimage-file 5 6\n",
         "line 4: the 'image-file' line must come before the first 'group' line"},
        {"vekudfs-registration 2\ndisc-sectors 100\ngroup /d\nfile a 1 1 0 5 6\nend\n", ""},
        {"vekudfs-registration 2\ndisc-sectors 100\nimage-file 5 6\ngroup /d\nimage udfs.bin 16 3 0\nend\n",
         ""},
    };
    TempDir dir;
    // Loading by the bare name makes the errors begin with 'udfs.map: ' instead of the temporary
    // folder's path.
    std::filesystem::current_path(dir.Path());
    for (const BadFile& bad : cases) {
        std::string text = bad.text;
        // Texts with their own first line, the empty one and 'hello' test the head itself and are
        // used as they are.
        if (!text.starts_with("vekudfs-registration") && !text.empty() && text != "hello\n")
            text = head + text;
        WriteFile("udfs.map", Bytes(text.begin(), text.end()));
        if (*bad.says == '\0') {
            EXPECT_NO_THROW(LoadRegistration("udfs.map")) << text;
            continue;
        }
        try {
            LoadRegistration("udfs.map");
            ADD_FAILURE() << "loaded:\n" << text;
        } catch (const MediaError& error) {
            EXPECT_EQ(error.GetKind(), MediaError::Kind::BadRegistration);
            EXPECT_EQ(std::string(error.what()).find(std::string("udfs.map: ") + bad.says), 0u)
                << error.what() << "\nfor:\n" << text;
        }
    }
    // Leaves the temporary folder before dir goes out of scope, so that no later test depends on
    // it as the current folder.
    std::filesystem::current_path("/");
}

TEST(Registration, AnInMemoryRegistrationIsHeldToTheSameLimits) {
    Registration registration;
    // 2^53 sectors of 2048 bytes are 2^64 bytes, so a 64-bit byte size would wrap to 2295104 x
    // 2048 = 4700372992. The limit therefore has to be tested on the sector count.
    registration.discSectors = (uint64_t{1} << 53) + 2295104;  // x 2048 wraps to a DVD's size
    try {
        ValidateRegistration(registration);
        ADD_FAILURE() << "accepted";
    } catch (const MediaError& error) {
        EXPECT_EQ(error.GetKind(), MediaError::Kind::BadRegistration);
        EXPECT_EQ(std::string(error.what()).find("the registration: a disc of 9007199257036096 sectors is larger"),
                  0u)
            << error.what();
    }
    registration.discSectors = 100;
    registration.groups.push_back(Group{"/d", {Piece{"a", 1, 1, 0, SourceStamp{uint64_t{1} << 63, 0}}}});
    EXPECT_THROW(ValidateRegistration(registration), MediaError);
}

// The tests run as root; another user's folder is made by handing it to nobody.
TEST(Registration, OpenRefusesAFolderOrRegistrationOfAnotherUserUnlessTrusted) {
    constexpr uid_t kNobody = 65534;
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    // One of the two is given away in each round, the other stays with root, so each check has to
    // refuse on its own.
    for (const char* owned : {"folder", "udfs.map"}) {
        TempDir dir;
        Registration registration;
        registration.discSectors = 10;
        SaveRegistration(registration, RegistrationPath(dir.Path()));
        const std::string given = std::string(owned) == "folder" ? dir.Path() : RegistrationPath(dir.Path());
        ASSERT_EQ(::chown(given.c_str(), kNobody, kNobody), 0);

        try {
            OpenRegistration(dir.Path());
            ADD_FAILURE() << "opened with " << owned << " of another user";
        } catch (const MediaError& error) {
            EXPECT_EQ(error.GetKind(), MediaError::Kind::Untrusted);
            const std::string text = error.what();
            EXPECT_EQ(text.find("refusing to read the disc in '" + dir.Path() + "': "), 0u) << text;
            EXPECT_NE(text.find(std::string(owned) == "folder" ? "the output folder belongs to "
                                                               : "its registration '" + given + "' belongs to "),
                      std::string::npos)
                << text;
            EXPECT_NE(text.find("not to 'root'"), std::string::npos) << text;
        }
        EXPECT_EQ(OpenRegistration(dir.Path(), true), registration);
    }
    TempDir mine;
    Registration registration;
    registration.discSectors = 10;
    SaveRegistration(registration, RegistrationPath(mine.Path()));
    EXPECT_EQ(OpenRegistration(mine.Path()), registration);
}

TEST(Registration, StaleTemporariesOfProcessesThatAreGoneAreRemoved) {
    TempDir dir;
    pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    // Reaping the child ends its process entry, so its number stands for a process that is gone.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string dead = std::to_string(child);
    const std::string alive = std::to_string(::getpid());
    // The first two are the ones to be removed: right prefix, a dead process and a counter. The
    // others have a live process, no counter, no process number, another prefix or the plain name,
    // and must stay. The order matters, as the expected list below skips the first two.
    const std::vector<std::string> names = {
        ".udfs.map.tmp-" + dead + "-0",  ".udfs.map.tmp-" + dead + "-17", ".udfs.map.tmp-" + alive + "-0",
        ".udfs.map.tmp-1-0",  // init runs
        ".udfs.map.tmp-" + dead, ".udfs.map.tmp-x-0", ".other.tmp-" + dead + "-0", ".udfs.bin.tmp-" + dead + "-0",
        "udfs.map"};
    for (const std::string& name : names)
        WriteFile(dir / name, {'x'});

    RemoveStaleRegistrationTemporaries(dir.Path());
    std::vector<std::string> left(names.begin() + 2, names.end());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(FolderEntries(dir.Path()), left);
    RemoveStaleRegistrationTemporaries(dir / "missing");  // nothing to do, no failure
}

TEST(Registration, MissingFileIsAnIoErrorNamingIt) {
    TempDir dir;
    try {
        LoadRegistration(dir / "udfs.map");
        FAIL();
    } catch (const MediaError& error) {
        EXPECT_EQ(error.GetKind(), MediaError::Kind::Io);
        EXPECT_NE(std::string(error.what()).find(dir / "udfs.map"), std::string::npos);
    }
}

// Builds a registration in memory with five stamped sources and one image piece. It is never
// saved, so it holds no image stamp, and a changed or missing udfs.bin is not reported.
class ChangedSources : public testing::Test {
protected:
    TempDir dir;
    Registration registration;

    void SetUp() override {
        for (const char* name : {"same", "grown", "touched", "gone", "now a folder", "udfs.bin"})
            WriteFile(dir / name, test::Pattern(3000, 1));
        registration.discSectors = 100;
        Group group{dir.Path(), {}};
        // Raised before use, so the pieces start at sectors 2, 4, 6, 8 and 10, two for each file
        // of 3000 bytes, and clear of the image piece at 50.
        uint32_t sector = 0;
        for (const char* name : {"same", "grown", "touched", "gone", "now a folder"})
            group.pieces.push_back(test::SourcePiece(dir.Path(), name, sector += 2, 2));
        group.pieces.push_back(test::ImagePiece(50, 2, 0));  // ours: never checked
        registration.groups.push_back(group);
    }
};

TEST_F(ChangedSources, NoneChanged) {
    std::filesystem::remove(dir / "udfs.bin");
    EXPECT_TRUE(FindChangedSources(registration).empty());
    EXPECT_NO_THROW(RequireUnchangedSources(registration));
}

// Enough sources to be examined on several threads, in folders of several
// runs each: the problems still come in the registration's order.
TEST(ManyChangedSources, TheProblemsComeInTheRegistrationsOrder) {
    TempDir dir;
    Registration registration;
    registration.discSectors = 40000;
    uint32_t sector = 300;
    std::vector<std::string> changed;
    for (int folder = 0; folder < 3; ++folder) {
        const std::string path = dir / ("folder " + std::to_string(folder));
        std::filesystem::create_directory(path);
        Group group{path, {}};
        for (int i = 0; i < 5000; ++i) {
            const std::string name = std::to_string(i);
            WriteFile(path + "/" + name, {});
            group.pieces.push_back(test::SourcePiece(path, name, sector++, 1));
        }
        registration.groups.push_back(group);
    }
    // Removed from the last folder and in mixed order, so a list in order of removal would differ
    // from the registration's order.
    for (int folder = 2; folder >= 0; --folder) {
        for (int i : {4999, 2500, 2047, 2048, 0}) {
            const std::string path = dir / ("folder " + std::to_string(folder)) + "/" + std::to_string(i);
            std::filesystem::remove(path);
        }
    }
    for (int folder = 0; folder < 3; ++folder)
        for (int i : {0, 2047, 2048, 2500, 4999})
            changed.push_back(dir / ("folder " + std::to_string(folder)) + "/" + std::to_string(i));
    std::vector<std::string> found;
    for (const SourceProblem& problem : FindChangedSources(registration)) {
        found.push_back(problem.path);
        EXPECT_EQ(problem.what, "missing");
    }
    EXPECT_EQ(found, changed);
}

TEST_F(ChangedSources, EveryChangedOrMissingOneIsListed) {
    WriteFile(dir / "grown", test::Pattern(3001, 1));
    // 1600000000 seconds is 2020-09-13 12:26:40 UTC, and the 5 nanoseconds show in the last digit
    // of the reported time.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "touched").c_str(), times, 0), 0);
    std::filesystem::remove(dir / "gone");
    // A folder takes the file's name, so the path exists but can no longer be read as a source.
    std::filesystem::remove(dir / "now a folder");
    std::filesystem::create_directory(dir / "now a folder");

    std::vector<SourceProblem> problems = FindChangedSources(registration);
    ASSERT_EQ(problems.size(), 4u);
    EXPECT_EQ(problems[0].path, dir / "grown");
    EXPECT_EQ(problems[0].what, "size was 3000 bytes, now 3001");
    EXPECT_EQ(problems[1].path, dir / "touched");
    EXPECT_NE(problems[1].what.find("now 2020-09-13 12:26:40.000000005 UTC"), std::string::npos)
        << problems[1].what;
    EXPECT_EQ(problems[2].what, "missing");
    EXPECT_EQ(problems[3].what, "no longer a regular file");

    try {
        RequireUnchangedSources(registration);
        FAIL();
    } catch (const MediaError& error) {
        EXPECT_EQ(error.GetKind(), MediaError::Kind::SourcesChanged);
        std::string text = error.what();
        EXPECT_EQ(text.find("4 source files have changed since the disc was built"), 0u) << text;
        for (const char* name : {"grown", "touched", "gone", "now a folder"})
            EXPECT_NE(text.find("\n  '" + (dir / name) + "': "), std::string::npos) << name;
        EXPECT_EQ(text.find("same"), std::string::npos);
    }
}

}  // namespace
}  // namespace vekmedia

namespace vekmedia {
namespace {

TEST(Registration, TheDocumentedExampleLoads) {
    Bytes doc = ReadFile(std::string(VEKUDFS_SOURCE_DIR) + "/docs/registration-format.md");
    std::string text(doc.begin(), doc.end());
    // The example is found by its first line, indented by four blanks as Markdown code; the line
    // break in front makes sure it starts a line.
    size_t start = text.find("\n    vekudfs-registration 2\n");
    ASSERT_NE(start, std::string::npos);
    std::string example;
    // Starts past that line break and copies line by line without the indent, until a line is not
    // indented. For a line at 10 whose break is at 30, substr takes 17 characters from 14, break
    // included.
    for (size_t at = start + 1; text.compare(at, 4, "    ") == 0;) {
        size_t end = text.find('\n', at);
        example += text.substr(at + 4, end + 1 - (at + 4));
        at = end + 1;
    }
    TempDir dir;
    WriteFile(dir / "udfs.map", Bytes(example.begin(), example.end()));
    // There is no udfs.bin or source file beside the map: loading reads the text alone and
    // compares nothing with the files it names.
    Registration registration = LoadRegistration(dir / "udfs.map");
    EXPECT_EQ(registration.discSectors, 1000u);
    EXPECT_EQ(registration.imageFile, (SourceStamp{548864, 1700000000223456789}));
    ASSERT_EQ(registration.groups.size(), 3u);
    EXPECT_EQ(registration.groups[1].pieces.at(0).fileName, "read me.txt");
    EXPECT_EQ(registration.groups[2].pieces.at(0).fileName, "caf\xC3\xA9.jpg");
    EXPECT_EQ(registration.groups[2].pieces.at(0).source, (SourceStamp{81234, 1699999999000000000}));
}

}  // namespace
}  // namespace vekmedia
