/*
 * Runs RunBuildSession on a source folder of two files and checks what it returns against what it
 * leaves in the output folder. The fixture makes the files and a matching layout, and the tests
 * then upset the sources, the options or the folder's lock before or during a run. Changes in
 * mid-build go through a one-shot hook in the layout, set off when the builder hands over its
 * first position. A build that fails is expected to leave no registration file, while a run
 * refused because the folder is locked must leave the older disc as it was.
 */
#include "media/build_session.h"

#include "media/media_error.h"
#include "media/output_lock.h"
#include "media_test_support.h"
#include "support/captured_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vekmedia {

using veklayout::ElementKind;
using veklayout::Layout;

namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A layout that runs a hook once, when the builder reports its first
// position: by then the builder has examined every source file.
class HookedLayout : public Layout {
public:
    using Layout::Layout;
    // Emptied as it fires, so a test that runs more than one build sets it again before each.
    std::function<void()> onFirstPosition;

    // std::exchange empties the member before the hook is called, so the later positions of the
    // same build pass straight through. The hook runs before the base class gets the position,
    // with the build still under way.
    bool SetStartLsn(unsigned long element, unsigned long sector) override {
        if (onFirstPosition)
            std::exchange(onFirstPosition, nullptr)();
        return Layout::SetStartLsn(element, sector);
    }
};

// Gives the modification time in nanoseconds, the unit of SourceStamp and of the walk's times: 5 s
// and 7 ns become 5000000007. The cast to 64 bits comes before the multiplication. A missing file
// fails the test and yields 0, since the struct starts zeroed.
int64_t MtimeNs(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// disc/a.txt (10 bytes) and disc/D/b.txt (5000 bytes), built into out/ on a
// single layer of 4000 sectors.
class BuildSessionTest : public ::testing::Test {
protected:
    // The layout is given the same sizes as the files on disk, 10 and 5000 bytes. a_ and b_ keep
    // the element numbers that the tests use to look up positions and to fill in the walk's data.
    BuildSessionTest() {
        fs::create_directories(dir_ / "disc/D");
        fs::create_directories(out_);
        WriteFile(dir_ / "disc/a.txt", test::Pattern(10, 1));
        WriteFile(dir_ / "disc/D/b.txt", test::Pattern(5000, 2));
        layout_.AddDataBlock(layout_.AddElement(ElementKind::FileSystem, "(file system)", 40960));
        a_ = layout_.AddChild(Layout::kRoot, ElementKind::File, "a.txt", 10);
        const unsigned long d = layout_.AddChild(Layout::kRoot, ElementKind::Directory, "D");
        b_ = layout_.AddChild(d, ElementKind::File, "b.txt", 5000);
        layout_.AddDataBlock(a_);
        layout_.AddDataBlock(b_);
        layout_.SetVolumeName("SESSION");
    }

    // Keeps the session's listing out of the test's own output and ends the capture before
    // returning, so that later assertion messages are seen. A second Run in one test works on the
    // same layout and medium.
    BuildSessionResult Run(const BuildSessionOptions& options = {}) {
        CapturedOutput listing(STDOUT_FILENO);
        BuildSessionResult result = RunBuildSession(layout_, out_, medium_, options);
        listing.Finish();
        return result;
    }
    std::string MapPath() const { return out_ + "/udfs.map"; }
    std::string NoDisc() const { return "no disc was made: nothing was registered in '" + out_ + "'"; }

    // Declared first because out_ and layout_ are initialised from it; in return it is destroyed
    // last, after everything that uses the folder.
    TempDir dir_;
    std::string out_ = dir_ / "out";
    HookedLayout layout_{dir_ / "disc"};
    unsigned long a_ = 0;
    unsigned long b_ = 0;
    // Has to outlive a BuildSessionResult, whose registration points into this object's virtual
    // DVD.
    Medium medium_{MediumProfile{"4000", 4000, 0}};
};

TEST_F(BuildSessionTest, ASuccessSavesARegistrationThatLoadsAndTheTraceOfThisBuild) {
    // Stands for an older build's map; the 4000 sectors and three groups loaded below can only
    // come from the new one.
    WriteFile(MapPath(), Bytes{'o', 'l', 'd'});
    const std::string trace = dir_ / "trace.txt";
    WriteFile(trace, Bytes{'o', 'l', 'd'});
    BuildSessionOptions options;
    options.traceFile = trace;
    const BuildSessionResult result = Run(options);
    ASSERT_TRUE(result.built) << ::testing::PrintToString(result.errors);
    EXPECT_TRUE(result.errors.empty());
    EXPECT_TRUE(result.warnings.empty());
    EXPECT_TRUE(CErrorQueue::Entries().empty());
    ASSERT_NE(result.registration, nullptr);
    // The same object, not an equal copy: the result borrows the registration from the medium.
    EXPECT_EQ(result.registration, &medium_.Dvd().GetRegistration());

    const Registration saved = LoadRegistration(MapPath());
    EXPECT_EQ(saved.discSectors, 4000u);
    EXPECT_EQ(saved.groups, result.registration->groups);
    ASSERT_EQ(saved.groups.size(), 3u) << "the output folder, the root and D";
    EXPECT_EQ(saved.groups[1].pieces.at(0).fileName, "a.txt");
    EXPECT_EQ(saved.groups[1].pieces.at(0).firstSector, layout_.StartLsn(a_)) << "the layout took the positions";
    EXPECT_EQ(saved.groups[2].pieces.at(0).source, (SourceStamp{5000, MtimeNs(dir_ / "disc/D/b.txt")}));
    EXPECT_TRUE(saved.imageFile.has_value());
    const Bytes traced = ReadFile(trace);
    EXPECT_GT(traced.size(), 3u) << "the older trace went first";
}

TEST_F(BuildSessionTest, ATraceThatCannotBeCreatedIsAWarning) {
    BuildSessionOptions options;
    options.traceFile = dir_ / "missing/trace.txt";
    const BuildSessionResult result = Run(options);
    ASSERT_TRUE(result.built);
    EXPECT_THAT(result.warnings, ElementsAre("the trace file '" + options.traceFile +
                                             "' could not be created; the disc was built without it"));
    EXPECT_TRUE(fs::exists(MapPath()));
}

// A build that fails takes the registration of the build before with it, so
// that none pairs with the image it left half rewritten.
TEST_F(BuildSessionTest, AFailedBuildLeavesNoRegistrationNeitherNewNorOlder) {
    ASSERT_TRUE(Run().built);
    ASSERT_TRUE(fs::exists(MapPath()));
    // The layout goes on listing b.txt, so the next builds start normally and fail when the
    // builder examines the file.
    fs::remove(dir_ / "disc/D/b.txt");

    struct Case {
        const char* what;
        std::function<std::string(const ErrorEntry&)> describe;
        std::string first;
    };
    const std::vector<Case> cases = {
        {"the caller's words", [](const ErrorEntry& entry) { return "described " + std::to_string(entry.code); },
         "described 10"},
        {"plain words", nullptr, "the build failed with error 10 ("},
    };
    // The first case meets the map of the successful build and shows that a failure deletes it;
    // the second starts without one and shows that a failure makes none.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BuildSessionOptions options;
        options.describeLibraryError = c.describe;
        const BuildSessionResult result = Run(options);
        EXPECT_FALSE(result.built);
        EXPECT_EQ(result.registration, nullptr);
        ASSERT_EQ(result.errors.size(), 2u) << ::testing::PrintToString(result.errors);
        EXPECT_THAT(result.errors[0], StartsWith(c.first));
        EXPECT_EQ(result.errors[1], NoDisc());
        // The queue is shared by the whole program, so entries left in it would still be there for
        // the next run.
        EXPECT_TRUE(CErrorQueue::Entries().empty()) << "the session took the entries";
        EXPECT_FALSE(fs::exists(MapPath()));
        for (const fs::directory_entry& entry : fs::directory_iterator(out_))
            EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr("udfs.map"))) << "no temporary either";
    }
}

// The builder records each size as it examined the file; a file changed after
// that and before the virtual DVD stamps it would pass every later check with
// the disc still recording the old size. From a folder walk the layout's
// times stand for "before"; from a layout file the session takes them itself.
TEST_F(BuildSessionTest, ASourceChangedBetweenExaminationAndSaveIsRefused) {
    struct Case {
        const char* what;
        bool walked;
        std::size_t newSize;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {"resized, layout file", false, 20, "size was 10 bytes when the build started, now 20"},
        {"resized, folder walk", true, 20, "size was 10 bytes when the build started, now 20"},
        {"rewritten, layout file", false, 10, "modified while the disc was built"},
        {"rewritten, folder walk", true, 10, "modified while the disc was built"},
    };
    const std::string file = dir_ / "disc/a.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(file, test::Pattern(10, 1));
        WriteFile(MapPath(), Bytes{'o', 'l', 'd'});
        std::vector<int64_t> walked;
        if (c.walked) {
            // One entry for each element, with element n at index n - 1; only the two files get a
            // time and the rest stay 0. For a layout file the vector is left empty.
            walked.assign(layout_.ElementCount(), 0);
            walked[a_ - 1] = MtimeNs(file);
            walked[b_ - 1] = MtimeNs(dir_ / "disc/D/b.txt");
        }
        layout_.onFirstPosition = [&] {
            // The time is read before the rewrite and set 5 s later, so that it differs even where
            // both writes fall within one tick of the file system's clock. In the 10-byte cases
            // the size is unchanged and the time is all that gives the change away.
            const auto time = fs::last_write_time(file);
            WriteFile(file, test::Pattern(c.newSize, 3));
            fs::last_write_time(file, time + std::chrono::seconds(5));
        };
        BuildSessionOptions options;
        options.walkedModificationTimes = walked;
        const BuildSessionResult result = Run(options);
        EXPECT_FALSE(result.built);
        EXPECT_THAT(result.errors, ElementsAre("1 source file changed while the disc was built, so the disc "
                                               "would not hold what it lists; build it again:\n'" +
                                                   file + "': " + c.problem,
                                               NoDisc()));
        EXPECT_FALSE(fs::exists(MapPath()));
    }
}

// With the walk's attributes the builder examines no source file: one gone
// after the walk still fails the build, at the registration's stamp instead
// of the builder's examination; the attributes without the walk's times
// (which that stamp is compared with) are left unused.
TEST_F(BuildSessionTest, ASourceGoneAfterTheWalkFailsTheBuildWithOrWithoutTheWalksAttributes) {
    struct Case {
        const char* what;
        bool times;
        bool attributes;
        std::string first;
    };
    const std::string gone = dir_ / "disc/a.txt";
    const std::vector<Case> cases = {
        {"examined by the builder", true, false, "the build failed with error 10 ("},
        {"attributes without the walk's times", false, true, "the build failed with error 10 ("},
        {"attributes and times", true, true,
         "the disc's registration is unusable:\n  cannot examine the source file '" + gone + "'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file exists just long enough for its time to be taken, as a walk would, and is gone
        // before the build starts.
        WriteFile(gone, test::Pattern(10, 1));
        std::vector<int64_t> walked(layout_.ElementCount(), 0);
        walked[a_ - 1] = MtimeNs(gone);
        walked[b_ - 1] = MtimeNs(dir_ / "disc/D/b.txt");
        std::vector<veklayout::WalkedAttributes> attributes(layout_.ElementCount());
        // Whole seconds here, against nanoseconds in the walk's times, hence the division.
        attributes[a_ - 1] = {walked[a_ - 1] / 1000000000, 0644, true};
        attributes[b_ - 1] = {walked[b_ - 1] / 1000000000, 0644, true};
        fs::remove(gone);
        BuildSessionOptions options;
        if (c.times)
            options.walkedModificationTimes = walked;
        if (c.attributes)
            options.walkedAttributes = attributes;
        const BuildSessionResult result = Run(options);
        EXPECT_FALSE(result.built);
        ASSERT_FALSE(result.errors.empty());
        EXPECT_THAT(result.errors[0], StartsWith(c.first));
        EXPECT_EQ(result.registration, nullptr);
        EXPECT_FALSE(fs::exists(MapPath()));
    }
}

TEST_F(BuildSessionTest, TheBuildHoldsTheFolderAlone) {
    std::vector<std::string> refused;
    layout_.onFirstPosition = [&] {
        for (OutputLock::Mode mode : {OutputLock::Mode::Exclusive, OutputLock::Mode::Shared}) {
            try {
                // A lock that is wrongly granted is released at the end of the try block and adds
                // nothing to the list, so the check after the build fails.
                OutputLock other(out_, mode);
            } catch (const MediaError& error) {
                if (error.GetKind() == MediaError::Kind::Busy)
                    refused.push_back(mode == OutputLock::Mode::Exclusive ? "build" : "reader");
            }
        }
    };
    ASSERT_TRUE(Run().built);
    EXPECT_THAT(refused, ElementsAre("build", "reader"));
    // Throws, and so fails the test, if the build still held the folder.
    OutputLock after(out_);  // released on return
}

// A reader of the disc (a mount) keeps a build out, and the disc it reads stays.
TEST_F(BuildSessionTest, AFolderHeldByAReaderIsRefusedAndKeepsItsDisc) {
    ASSERT_TRUE(Run().built);
    const Bytes map = ReadFile(MapPath());
    const Bytes image = ReadFile(out_ + "/udfs.bin");
    {
        OutputLock reader(out_, OutputLock::Mode::Shared);
        std::string refusal;
        try {
            OutputLock build(out_);
        } catch (const MediaError& error) {
            // The session must report this very text and nothing more: NoDisc is not added, for
            // the older disc is still there.
            refusal = error.what();
        }
        ASSERT_FALSE(refusal.empty());
        const BuildSessionResult result = Run();
        EXPECT_FALSE(result.built);
        EXPECT_THAT(result.errors, ElementsAre(refusal));
    }
    EXPECT_EQ(ReadFile(MapPath()), map);
    EXPECT_EQ(ReadFile(out_ + "/udfs.bin"), image);
}

}  // namespace
}  // namespace vekmedia
