/*
 * Checks how the calls of a build, made through a writer, become the registration that a
 * VirtualDvd holds. A writer is opened, given groups with BeginDirectory, AddFile and
 * FinishDirectory, and closed; closing examines the source files and makes the registration
 * usable. Faults on the way do not stop the calls: they are gathered and thrown by GetRegistration
 * as one MediaError. A writer destroyed without Close leaves the state Void, and opening a new one
 * starts over. The fixture's files and its Register sequence are shared by several tests.
 */
#include "media/virtual_dvd.h"

#include "media/media_error.h"
#include "media_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace vekmedia {
namespace {

using test::TempDir;
using test::Bytes;
using test::WriteFile;

// Returns the text GetRegistration throws for an unusable registration. If none is thrown, the
// failure is recorded and the empty text makes the caller's searches fail.
std::string ErrorText(const VirtualDvd& dvd) {
    try {
        dvd.GetRegistration();
    } catch (const MediaError& error) {
        EXPECT_EQ(error.GetKind(), MediaError::Kind::BadRegistration);
        return error.what();
    }
    ADD_FAILURE() << "the registration was usable";
    return "";
}

// Both times are set; the ASSERT ends this helper alone, so the calling test goes on with the
// failure recorded.
void SetMtime(const std::string& path, int64_t seconds, long nanoseconds) {
    struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class VirtualDvdTest : public testing::Test {
protected:
    // Declared first: out and src are built from it, and members are initialised in this order.
    TempDir dir;
    std::string out = dir / "out";
    std::string src = dir / "src";
    VirtualDvd dvd;

    void SetUp() override {
        std::filesystem::create_directories(out);
        std::filesystem::create_directories(src + "/D");
        WriteFile(src + "/x", test::Pattern(5000, 1));
        // A source with the same name as the image, in another folder, to show that the name alone
        // does not make a piece part of the image.
        WriteFile(src + "/udfs.bin", test::Pattern(10, 2));
        WriteFile(src + "/D/y", {});
        SetMtime(src + "/x", 1700000000, 123456789);
    }

    // The calls a build makes for a disc of 1000 sectors, file-system area at 489.
    void Register(CVirtualDvdWriter& writer) {
        // No udfs.bin is ever written into out, so closing must not examine the files of the
        // output's own group.
        writer.BeginDirectory(out.c_str());
        writer.AddFile("udfs.bin", 16, 3, 32768);
        writer.AddFile("udfs.bin", 256, 1, 524288);
        // Offsets in udfs.bin need not follow the sector order: this area lies at byte 528384 =
        // 258 x 2048, behind the end anchor of the next call, which is at 257 x 2048 = 526336.
        writer.AddFile("udfs.bin", 489, 6, 528384);
        writer.AddFile("udfs.bin", 999, 1, 526336);
        writer.FinishDirectory();
        writer.BeginDirectory(src.c_str());
        writer.AddFile("x", 486, 3, 0);
        writer.AddFile("udfs.bin", 495, 1, 0);
        writer.FinishDirectory();
        writer.BeginDirectory((src + "/D").c_str());
        writer.AddFile("y", 496, 1, 0);
        writer.FinishDirectory();
        writer.BeginDirectory((src + "/D").c_str());  // a folder without files still forms a group
        writer.FinishDirectory();
    }
};

TEST_F(VirtualDvdTest, ClosedRegistrationHoldsGroupsPiecesAndStamps) {
    {
        // Opened through the base class, yet the state and the pieces must arrive in the same dvd.
        CVirtualDvdWriter writer = static_cast<CVirtualDvd&>(dvd).OpenForWriting();
        EXPECT_EQ(dvd.GetState(), VirtualDvd::State::Writing);
        Register(writer);
        writer.Close();
    }
    ASSERT_EQ(dvd.GetState(), VirtualDvd::State::Complete);
    const Registration& registration = dvd.GetRegistration();
    // The end anchor, piece N - 1 of 1 sector, fixes the disc size.
    EXPECT_EQ(registration.discSectors, 1000u);
    // The folder D was begun twice and keeps two groups; equal directories are not merged.
    ASSERT_EQ(registration.groups.size(), 4u);
    EXPECT_EQ(registration.groups[0].directory, out);
    ASSERT_EQ(registration.groups[0].pieces.size(), 4u);
    EXPECT_EQ(registration.groups[0].pieces[2], (Piece{"udfs.bin", 489, 6, 528384, std::nullopt}));
    for (const Piece& piece : registration.groups[0].pieces)
        EXPECT_FALSE(piece.source.has_value());

    const Group& root = registration.groups[1];
    EXPECT_EQ(root.directory, src);
    ASSERT_EQ(root.pieces.size(), 2u);
    // The seconds and nanoseconds set in SetUp join to one count: 1700000000 x 10^9 + 123456789.
    EXPECT_EQ(root.pieces[0], (Piece{"x", 486, 3, 0, SourceStamp{5000, 1700000000123456789}}));
    // A source file that happens to be called udfs.bin is still a source.
    ASSERT_TRUE(root.pieces[1].source.has_value());
    EXPECT_EQ(root.pieces[1].source->size, 10u);

    // An empty source still gets a stamp, with size 0.
    EXPECT_EQ(registration.groups[2].pieces.at(0).source->size, 0u);
    EXPECT_TRUE(registration.groups[3].pieces.empty());
}

// The files examined ahead give the registration Close would have made on its
// own: matched by folder however it is spelled and by name in order, past a
// file the builder left out ("left-out", "gone"). A file of a folder not
// expected ("other/o"), one not expected in its folder ("late") and one the
// builder registers later than expected ("gone", after "z") are examined at
// the close, and the missing "gone" is reported as it would be there.
TEST_F(VirtualDvdTest, FilesExaminedAheadGiveTheRegistrationCloseWouldMake) {
    WriteFile(src + "/left-out", Bytes(4, 'l'));
    WriteFile(src + "/D/z", Bytes(7, 'z'));
    WriteFile(src + "/late", Bytes(3, 't'));
    std::filesystem::create_directories(dir / "other");
    WriteFile(dir / "other/o", Bytes(2, 'o'));
    // Spelled with '/./' at the end to differ from the path the writer is given. 'gone' is not on
    // disk, and 'late' and 'other' are left out.
    const std::vector<VirtualDvd::ExpectedFolder> expected = {{src + "/./", {"left-out", "x", "udfs.bin"}},
                                                              {src + "/D", {"gone", "y", "z"}}};
    auto build = [&](VirtualDvd& dvd, bool withGone) {
        CVirtualDvdWriter writer = dvd.OpenForWriting();
        Register(writer);
        writer.BeginDirectory((dir / "other").c_str());
        writer.AddFile("o", 599, 1, 0);
        writer.FinishDirectory();
        writer.BeginDirectory(src.c_str());
        writer.AddFile("late", 600, 1, 0);
        writer.FinishDirectory();
        writer.BeginDirectory((src + "/D").c_str());
        writer.AddFile("z", 601, 1, 0);
        if (withGone)
            writer.AddFile("gone", 602, 1, 0);
        writer.FinishDirectory();
        writer.Close();
    };
    // Both discs get the same calls, and alone is the reference. Without the call for 'gone', its
    // failed examination ahead must not count, as no piece asks for it.
    for (bool withGone : {true, false}) {
        VirtualDvd alone;
        VirtualDvd ahead;
        ahead.ExamineAhead(expected);
        build(alone, withGone);
        build(ahead, withGone);
        if (withGone) {
            const std::string text = ErrorText(alone);
            EXPECT_NE(text.find("cannot examine the source file '" + src + "/D/gone': No such file"),
                      std::string::npos)
                << text;
            EXPECT_EQ(ErrorText(ahead), text);
        } else {
            EXPECT_EQ(ahead.GetRegistration(), alone.GetRegistration());
            const Registration& registration = alone.GetRegistration();
            // Register makes groups 0 to 3, so 4, 5 and 6 are 'other', the one with 'late' and the
            // last group of D, with files of 2, 3 and 7 bytes.
            EXPECT_EQ(registration.groups.at(4).pieces.at(0).source->size, 2u);
            EXPECT_EQ(registration.groups.at(5).pieces.at(0).source->size, 3u);
            EXPECT_EQ(registration.groups.at(6).pieces.at(0).source->size, 7u);
        }
    }
}

TEST_F(VirtualDvdTest, RelativeDirectoriesAreFixedAgainstTheCurrentFolderAtRegistration) {
    std::string before = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    {
        CVirtualDvdWriter writer = dvd.OpenForWriting();
        // Relative names are resolved when the group begins: the current folder is changed back
        // before Close, which still has to find src/x.
        writer.BeginDirectory("out");
        writer.AddFile("udfs.bin", 16, 3, 32768);
        writer.FinishDirectory();
        writer.BeginDirectory("src/");
        writer.AddFile("x", 20, 3, 0);
        writer.FinishDirectory();
        std::filesystem::current_path(before);  // later changes of folder do not matter
        writer.Close();
    }
    std::filesystem::current_path(before);
    const Registration& registration = dvd.GetRegistration();
    EXPECT_EQ(registration.groups[0].directory, out);
    // The trailing slash is kept as given, and PiecePath adds no second one.
    EXPECT_EQ(registration.groups[1].directory, src + "/");
    EXPECT_EQ(PiecePath(registration.groups[1], registration.groups[1].pieces[0]), src + "/x");
    EXPECT_EQ(registration.groups[1].pieces[0].source->size, 5000u);
}

TEST_F(VirtualDvdTest, WriterDestroyedWithoutCloseVoidsTheRegistration) {
    {
        CVirtualDvdWriter writer = dvd.OpenForWriting();
        // A full set of calls, so the missing Close is the one reason for the Void state.
        Register(writer);
    }
    EXPECT_EQ(dvd.GetState(), VirtualDvd::State::Void);
    EXPECT_NE(ErrorText(dvd).find("void"), std::string::npos);
}

TEST_F(VirtualDvdTest, MovedWriterClosesOnce) {
    {
        CVirtualDvdWriter first = dvd.OpenForWriting();
        // first is destroyed last, after second has closed; having been moved from, it must not
        // void the finished registration.
        CVirtualDvdWriter second(std::move(first));
        Register(second);
        second.Close();
    }
    EXPECT_EQ(dvd.GetState(), VirtualDvd::State::Complete);
    EXPECT_EQ(dvd.GetRegistration().discSectors, 1000u);
}

TEST_F(VirtualDvdTest, NewRegistrationReplacesTheLastOne) {
    {
        CVirtualDvdWriter writer = dvd.OpenForWriting();
        Register(writer);
        writer.Close();
    }
    {
        CVirtualDvdWriter writer = dvd.OpenForWriting();
        writer.BeginDirectory(out.c_str());
        writer.AddFile("udfs.bin", 16, 3, 32768);
        writer.FinishDirectory();
        writer.Close();
    }
    EXPECT_EQ(dvd.GetRegistration().groups.size(), 1u);
    // The only piece ends at 16 + 3 = 19, and nothing of the first disc of 1000 sectors remains.
    EXPECT_EQ(dvd.GetRegistration().discSectors, 19u);
}

TEST_F(VirtualDvdTest, NothingRegisteredYetIsNoRegistration) {
    EXPECT_EQ(dvd.GetState(), VirtualDvd::State::Empty);
    EXPECT_NE(ErrorText(dvd).find("no disc"), std::string::npos);
}

TEST_F(VirtualDvdTest, FaultsWhileRegisteringAreAllReported) {
    {
        CVirtualDvdWriter writer = dvd.OpenForWriting();
        writer.AddFile("x", 1, 1, 0);  // outside a group
        writer.BeginDirectory(src.c_str());
        writer.AddFile("gone", 20, 1, 0);
        writer.AddFile("D", 21, 1, 0);  // a folder, not a file
        writer.AddFile("", 22, 1, 0);
        writer.FinishDirectory();
        writer.BeginDirectory((dir / "nowhere").c_str());
        writer.AddFile("f", 23, 1, 0);
        writer.FinishDirectory();
        // Close does not throw; the five faults come out together in the one error text read
        // below.
        writer.Close();
    }
    std::string text = ErrorText(dvd);
    EXPECT_NE(text.find("AddFile called outside a group"), std::string::npos) << text;
    EXPECT_NE(text.find("cannot examine the source file '" + src + "/gone': No such file"), std::string::npos)
        << text;
    EXPECT_NE(text.find("'" + src + "/D' is not a regular file"), std::string::npos) << text;
    EXPECT_NE(text.find("a file without a name"), std::string::npos) << text;
    EXPECT_NE(text.find("cannot examine the source file '" + (dir / "nowhere/f") + "': No such file"),
              std::string::npos)
        << text;
}

// Enough sources for several threads and several runs per group (a group of
// 9,000 files and one of 3,000): every piece gets its own file's stamp, and the
// one missing file among them is the one reported.
TEST_F(VirtualDvdTest, LargeDiscStampsEveryPieceWithItsOwnFile) {
    const std::vector<std::pair<std::string, unsigned>> groups = {{src + "/D", 9000}, {src, 3000}};
    // Sizes run from 0 to 6 bytes by index, so a stamp taken from a near neighbour shows as a
    // wrong size.
    for (const auto& [folder, files] : groups)
        for (unsigned i = 0; i < files; ++i)
            WriteFile(folder + "/f" + std::to_string(i), Bytes(i % 7, 'a'));
    std::filesystem::remove(src + "/D/f4321");
    {
        CVirtualDvdWriter writer = dvd.OpenForWriting();
        writer.BeginDirectory(out.c_str());
        writer.AddFile("udfs.bin", 16, 3, 32768);
        writer.FinishDirectory();
        // Sectors run on across both groups, 1000 to 12999, so nothing overlaps and the missing
        // file is the single fault.
        unsigned sector = 1000;
        for (const auto& [folder, files] : groups) {
            writer.BeginDirectory(folder.c_str());
            for (unsigned i = 0; i < files; ++i)
                writer.AddFile(("f" + std::to_string(i)).c_str(), sector++, 1, 0);
            writer.FinishDirectory();
        }
        writer.Close();
    }
    std::string text = ErrorText(dvd);
    EXPECT_NE(text.find("cannot examine the source file '" + src + "/D/f4321': No such file"), std::string::npos)
        << text;
    // Searching again from just past the first hit would find a second report, if there were one;
    // none is expected.
    EXPECT_EQ(text.find("cannot examine", text.find("cannot examine") + 1), std::string::npos) << text;

    // Without the missing file the registration is usable; check each stamp.
    WriteFile(src + "/D/f4321", Bytes(4321 % 7, 'a'));
    {
        // The same dvd is used again after the failed disc. The output's group is left out, so
        // index g here matches index g in groups.
        CVirtualDvdWriter writer = dvd.OpenForWriting();
        unsigned sector = 1000;
        for (const auto& [folder, files] : groups) {
            writer.BeginDirectory(folder.c_str());
            for (unsigned i = 0; i < files; ++i)
                writer.AddFile(("f" + std::to_string(i)).c_str(), sector++, 1, 0);
            writer.FinishDirectory();
        }
        writer.Close();
    }
    const Registration& registration = dvd.GetRegistration();
    ASSERT_EQ(registration.groups.size(), groups.size());
    for (size_t g = 0; g < groups.size(); ++g) {
        const std::vector<Piece>& pieces = registration.groups[g].pieces;
        ASSERT_EQ(pieces.size(), groups[g].second);
        for (unsigned i = 0; i < pieces.size(); ++i) {
            ASSERT_TRUE(pieces[i].source.has_value()) << pieces[i].fileName;
            EXPECT_EQ(pieces[i].source->size, i % 7u) << pieces[i].fileName;
        }
    }
}

TEST_F(VirtualDvdTest, OverlappingPiecesAreReported) {
    {
        CVirtualDvdWriter writer = dvd.OpenForWriting();
        writer.BeginDirectory(out.c_str());
        writer.AddFile("udfs.bin", 16, 3, 32768);
        writer.FinishDirectory();
        writer.BeginDirectory(src.c_str());
        // Sector 18 belongs to both: the image piece covers 16 to 18 and x covers 18 to 20. No one
        // call is wrong by itself; the overlap shows when the pieces are compared.
        writer.AddFile("x", 18, 3, 0);
        writer.FinishDirectory();
        writer.Close();
    }
    std::string text = ErrorText(dvd);
    EXPECT_NE(text.find("'x' (sectors 18 to 20) overlaps 'udfs.bin' (sectors 16 to 18"), std::string::npos)
        << text;
}

}  // namespace
}  // namespace vekmedia
