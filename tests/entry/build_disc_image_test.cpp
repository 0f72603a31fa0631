/*
 * Tests IBuildDiscImage::Build against fakes, so no disc image is written. TestBuilder supplies
 * Build with a TestMaker, whose WriteImage copies its arguments and the current BuildSettings into
 * a MakerRecord and then, as the record asks, runs a callback, registers a disc or throws. The
 * record belongs to the test and outlives the maker, so assertions can read it once Build has
 * returned. The error queue and BuildSettings are shared by the whole process: the BuildTest
 * fixture empties the queue around each test, while the settings stay as the last accepted build
 * left them.
 */
#include "vekudfs/build_disc_image.h"

#include "entry/build_settings.h"
#include "entry/disk_image_exception.h"
#include "entry/disk_image_maker.h"
#include "vekudfs/error_queue.h"
#include "vekudfs/ifld.h"
#include "vekudfs/imedia.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace {

// A layout that answers only what Build asks. Its texts come from one buffer
// that every call overwrites, as a layout whose texts "stay valid until the
// layout changes" may do: Build must copy each text at once.
class FakeLayout : public IFld {
public:
    std::string sourcePath = "C:\\discs\\movie";
    std::string volumeName = "MOVIE";
    std::string volumeSetName = "MOVIE SET";
    // When false, the three text getters return false and leave the caller's pointer untouched.
    bool setsPointers = true;
    // Element number of the latest GetSrcPath call. 0 means the path was not asked for, which the
    // null media test relies on.
    unsigned long sourcePathElement = 0;

    // The element is noted before answering, so it is recorded even when setsPointers is false.
    bool GetSrcPath(unsigned long element, const char** text) override {
        sourcePathElement = element;
        return Answer(sourcePath, text);
    }
    bool GetVolName(const char** text) override { return Answer(volumeName, text); }
    bool GetVolSetName(const char** text) override { return Answer(volumeSetName, text); }

    // The remaining answers describe a disc with nothing but a root directory, element 1.
    // TestMaker keeps the layout pointer but calls none of these.
    unsigned long GetNumElem() override { return 1; }
    unsigned long GetNumDataBlock() override { return 0; }
    unsigned long GetDataBlockIndex(int) override { return 0; }
    unsigned long GetRootDir() override { return 1; }
    unsigned long GetFirstElemInDir(unsigned long) override { return 0; }
    unsigned long GetNextSiblingElem(unsigned long) override { return 0; }
    bool GetName(unsigned long, const char**) override { return false; }
    bool GetSize(unsigned long, uint64_t&) override { return false; }
    bool GetLayer(unsigned long, unsigned int&) override { return false; }
    bool IsEmpty(unsigned long) override { return false; }
    bool IsDirectory(unsigned long) override { return true; }
    bool IsFile(unsigned long) override { return false; }
    bool IsPlaceHolder(unsigned long) override { return false; }
    bool IsFileSys(unsigned long) override { return false; }
    bool SetStartLsn(unsigned long, unsigned long) override { return true; }
    bool SetBlockSize(unsigned long, unsigned long) override { return true; }

private:
    // Each answer overwrites the previous one. After GetVolName gives "MOVIE" and GetVolSetName
    // gives "MOVIE SET", a pointer kept from the first call reads "MOVIE SET" too. Texts may be at
    // most 511 characters long.
    bool Answer(const std::string& value, const char** text) {
        if (!setsPointers)
            return false;
        // The last byte is left out of the fill and stays zero, so the buffer is terminated
        // whatever the text's length.
        std::memset(buffer_, 'X', sizeof buffer_ - 1);
        std::strcpy(buffer_, value.c_str());
        *text = buffer_;
        return true;
    }
    char buffer_[512] = {};
};

class FakeMedia : public IMedia {
public:
    void GetLayerCapacities(uint32_t* layer0Sectors, uint32_t* layer1Sectors) override {
        *layer0Sectors = 2295104;
        *layer1Sectors = 0;
    }
    // Throws, so a test whose maker registers a disc has to use DvdMedia instead.
    CVirtualDvd& GetVirtualDvd() override { throw std::logic_error("not used by Build"); }
};

// A virtual DVD that keeps what its writers did to it: a registration is
// there after a writer was closed and gone after one was dropped unclosed.
class RecordingDvd : public CVirtualDvd, private IVirtualDvdSink {
public:
    // Counts the writers handed out, including one a test opens itself.
    int opened = 0;
    bool registered = false;

    // The object is its own sink: the writer reports back to the private overrides below. The sink
    // is a private base, so this conversion from outside the class would not compile.
    CVirtualDvdWriter OpenForWriting() override {
        ++opened;
        return CVirtualDvdWriter(this);
    }

private:
    void BeginDirectory(const char*) override {}
    void AddFile(const char*, unsigned, unsigned, unsigned) override {}
    void FinishDirectory() override {}
    // The last event wins: a writer closed later registers again, and a writer abandoned later
    // also wipes out what an earlier one registered.
    void Close() override { registered = true; }
    void Abandon() override { registered = false; }
};

// Medium with a usable virtual DVD. The DVD lives as long as the medium, so a registration from
// one build can still be checked after the next build on it.
class DvdMedia : public FakeMedia {
public:
    CVirtualDvd& GetVirtualDvd() override { return dvd; }
    RecordingDvd dvd;
};

// What the test maker saw, kept after it is gone.
struct MakerRecord {
    // The counters are not reset between builds; several builds on one record add up.
    int created = 0;
    int destroyed = 0;
    int writeImageCalls = 0;
    // Kept to compare addresses with the objects given to Build.
    IFld* layout = nullptr;
    IMedia* media = nullptr;
    std::string volumeSetName;
    std::string volumeName;
    std::string sourceRoot;
    std::string outputLocation;
    std::string traceFileName;
    // Thrown by WriteImage when set.
    std::optional<CDiskImageException> failure;
    // Takes effect only when failure is empty, because WriteImage looks at failure first.
    bool throwOther = false;
    // Registers a disc on the medium, as the UDF maker does at its end.
    bool registers = false;
    // Called by WriteImage while the build runs.
    std::function<void()> during;
};

// Build owns the maker and deletes it, so everything worth checking goes into the record, which
// must outlive the maker.
class TestMaker : public IDiskImageMaker {
public:
    explicit TestMaker(MakerRecord& record) : record_(record) { ++record_.created; }
    ~TestMaker() override { ++record_.destroyed; }

    // The order matters: values are recorded first, then the callback runs, then the disc is
    // registered, and only then is a failure thrown. A failing maker thus still leaves its values
    // behind, and can fail after it has registered.
    void WriteImage(IFld* layout, IMedia* media, const String& volumeSetName, const String& volumeName) override {
        ++record_.writeImageCalls;
        record_.layout = layout;
        record_.media = media;
        record_.volumeSetName = volumeSetName.CStr();
        record_.volumeName = volumeName.CStr();
        // Read here and not after Build, to show that the settings were already filled in when the
        // maker started.
        const BuildSettings* settings = BuildSettings::Instance();
        record_.sourceRoot = settings->SourceRoot().CStr();
        record_.outputLocation = settings->OutputLocation().CStr();
        record_.traceFileName = settings->TraceFileName().CStr();
        // At this point the build is in progress, so a Build call made from the callback overlaps
        // with it.
        if (record_.during)
            record_.during();
        if (record_.registers)
            media->GetVirtualDvd().OpenForWriting().Close();
        // Throws a copy. The record keeps its failure, so later builds on it fail too until the
        // test resets it.
        if (record_.failure)
            throw *record_.failure;
        if (record_.throwOther)
            throw std::runtime_error("not a build failure");
    }

private:
    MakerRecord& record_;
};

// Replaces only the maker factory; the Build under test is the inherited one.
class TestBuilder : public IBuildDiscImage {
public:
    explicit TestBuilder(MakerRecord& record, bool makesMaker = true) : record_(record), makesMaker_(makesMaker) {}

protected:
    // Each call makes a new maker and passes ownership to Build. A null result plays the case
    // where no maker is available.
    IDiskImageMaker* CreateMaker() override { return makesMaker_ ? new TestMaker(record_) : nullptr; }

private:
    MakerRecord& record_;
    bool makesMaker_;
};

class BuildTest : public ::testing::Test {
protected:
    // Tests count queue entries exactly, so one left over from an earlier test would make them
    // fail.
    void SetUp() override { CErrorQueue::Clear(); }
    void TearDown() override { CErrorQueue::Clear(); }

    // The builder is new for each call, while layout, media and record carry over, so a test can
    // run several builds and add up their effects.
    int RunBuild(const char* output, const char* trace = nullptr) {
        TestBuilder builder(record);
        return builder.Build(layout, output, &media, trace);
    }

    FakeLayout layout;
    FakeMedia media;
    MakerRecord record;
};

// A case's name in the test list: its index and its label in letters, digits and "_", so that
// CTest shows a short name instead of the bytes of the parameter.
std::string CaseName(std::size_t index, std::string_view label) {
    // The index keeps names unique even when labels agree. Index 2 with "D:\images\out" gives
    // "2_D__images_out"; index 1 with an empty label gives just "1".
    std::string name = std::to_string(index);
    if (!label.empty())
        name += '_';
    for (char c : label)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// The first two fields are the input, the other six the texts expected from BuildSettings. For a
// default output below C:/discs/movie, the part after the drive is "/discs/movie/_vek", the part
// below the root "/_vek" and the leaf "_vek".
struct LocationCase {
    const char* sourcePath;
    const char* output;
    const char* sourceRoot;
    const char* sourceAfterDrive;
    const char* outputLocation;
    const char* outputAfterDrive;
    const char* outputBelowRoot;
    const char* outputLeaf;
};

class BuildLocations : public BuildTest, public ::testing::WithParamInterface<LocationCase> {};

TEST_P(BuildLocations, FillTheSettingsBeforeTheMakerRuns) {
    const LocationCase& c = GetParam();
    layout.sourcePath = c.sourcePath;
    // ASSERT, because after a failed build the settings could still be those of an earlier case.
    ASSERT_EQ(RunBuild(c.output), 0);
    // Element 1 is the one FakeLayout names as its root directory.
    EXPECT_EQ(layout.sourcePathElement, 1u);
    const BuildSettings* settings = BuildSettings::Instance();
    EXPECT_STREQ(settings->SourceRoot().CStr(), c.sourceRoot);
    EXPECT_STREQ(settings->SourceRoot().AfterDrive().CStr(), c.sourceAfterDrive);
    // The source root is itself the root, so nothing lies below it and it has no leaf.
    EXPECT_STREQ(settings->SourceRoot().BelowRoot().CStr(), "");
    EXPECT_STREQ(settings->SourceRoot().Leaf().CStr(), "");
    EXPECT_STREQ(settings->OutputLocation().CStr(), c.outputLocation);
    EXPECT_STREQ(settings->OutputLocation().AfterDrive().CStr(), c.outputAfterDrive);
    EXPECT_STREQ(settings->OutputLocation().BelowRoot().CStr(), c.outputBelowRoot);
    EXPECT_STREQ(settings->OutputLocation().Leaf().CStr(), c.outputLeaf);
    // The maker saw the same values while it ran.
    EXPECT_EQ(record.sourceRoot, c.sourceRoot);
    EXPECT_EQ(record.outputLocation, c.outputLocation);
}

// A null and an empty output both mean "_vek" below the source. A given output has no part below
// the root and no leaf, and keeps its trailing separator. Without a colon the whole text is
// converted and counts as the part after the drive, as for "out\today"; for "C:" that part is
// empty. In "a\b:c\d:e" the first colon splits off "a\b", which keeps its backslash, and the rest
// becomes "c/d:e".
INSTANTIATE_TEST_SUITE_P(
    Table, BuildLocations,
    ::testing::Values(
        LocationCase{"C:\\discs\\movie", nullptr, "C:/discs/movie", "/discs/movie", "C:/discs/movie/_vek",
                     "/discs/movie/_vek", "/_vek", "_vek"},
        LocationCase{"C:\\discs\\movie", "", "C:/discs/movie", "/discs/movie", "C:/discs/movie/_vek",
                     "/discs/movie/_vek", "/_vek", "_vek"},
        LocationCase{"C:\\discs\\movie", "D:\\images\\out", "C:/discs/movie", "/discs/movie", "D:/images/out",
                     "/images/out", "", ""},
        LocationCase{"C:\\discs\\movie", "D:\\images\\out\\", "C:/discs/movie", "/discs/movie", "D:/images/out/",
                     "/images/out/", "", ""},
        LocationCase{"C:\\discs\\movie", "out\\today", "C:/discs/movie", "/discs/movie", "out/today", "out/today",
                     "", ""},
        LocationCase{"C:\\discs\\movie", "x", "C:/discs/movie", "/discs/movie", "x", "x", "", ""},
        LocationCase{"C:\\discs\\movie", "C:", "C:/discs/movie", "/discs/movie", "C:", "", "", ""},
        LocationCase{"C:\\discs\\movie", "E:/mixed\\seps", "C:/discs/movie", "/discs/movie", "E:/mixed/seps",
                     "/mixed/seps", "", ""},
        LocationCase{"\\\\server\\share\\movie", nullptr, "//server/share/movie", "//server/share/movie",
                     "//server/share/movie/_vek", "//server/share/movie/_vek", "/_vek", "_vek"},
        // Only the part after the first colon has its separators turned.
        LocationCase{"a\\b:c\\d:e", "\\\\host\\out", "a\\b:c/d:e", "c/d:e", "//host/out", "//host/out", "", ""},
        LocationCase{"", nullptr, "", "", "/_vek", "/_vek", "/_vek", "_vek"}),
    [](const auto& info) {
        // A null output needs a label of its own, since a string_view cannot be built from a null
        // pointer.
        return CaseName(info.index, info.param.output == nullptr ? "default" : info.param.output);
    });

TEST_F(BuildTest, SuccessCallsTheMakerOnceWithTheNamesAndDestroysIt) {
    layout.volumeName = "THE VOLUME";
    layout.volumeSetName = "THE SET";
    EXPECT_EQ(RunBuild("D:\\out", "C:\\trace\\udfs.txt"), 0);
    EXPECT_EQ(record.created, 1);
    EXPECT_EQ(record.writeImageCalls, 1);
    EXPECT_EQ(record.destroyed, 1);
    EXPECT_EQ(record.layout, &layout);
    EXPECT_EQ(record.media, &media);
    // Set name and volume name are both plain strings, so swapping them would compile. Their
    // different values catch that, and also catch pointers kept into the layout's shared buffer.
    EXPECT_EQ(record.volumeSetName, "THE SET");
    EXPECT_EQ(record.volumeName, "THE VOLUME");
    // The trace file name is used unchanged: no separator conversion.
    EXPECT_EQ(record.traceFileName, "C:\\trace\\udfs.txt");
    EXPECT_TRUE(CErrorQueue::Entries().empty());
}

TEST_F(BuildTest, EachBuildReplacesTheSettingsOfThePreviousOne) {
    ASSERT_EQ(RunBuild("D:\\images\\out", "trace.txt"), 0);
    EXPECT_STREQ(BuildSettings::Instance()->TraceFileName().CStr(), "trace.txt");
    layout.sourcePath = "E:\\other";
    // A null trace name must clear the "trace.txt" of the build before.
    ASSERT_EQ(RunBuild(nullptr, nullptr), 0);
    const BuildSettings* settings = BuildSettings::Instance();
    EXPECT_STREQ(settings->SourceRoot().CStr(), "E:/other");
    EXPECT_STREQ(settings->OutputLocation().CStr(), "E:/other/_vek");
    EXPECT_STREQ(settings->TraceFileName().CStr(), "");
    // Sets a trace name again, so that the next build shows an empty name clearing it just as null
    // does.
    ASSERT_EQ(RunBuild("out", "trace.txt"), 0);
    ASSERT_EQ(RunBuild("out", ""), 0);
    EXPECT_STREQ(settings->TraceFileName().CStr(), "");
    // The instance stays the same object over all builds, so a pointer taken earlier sees the new
    // values.
    EXPECT_EQ(BuildSettings::Instance(), settings);
    EXPECT_EQ(record.destroyed, 4);
}

// A layout that returns false for its texts does not fail the build. The empty source then gives
// the output "/_vek".
TEST_F(BuildTest, LayoutThatSetsNoTextsGivesEmptyTexts) {
    layout.setsPointers = false;
    EXPECT_EQ(RunBuild(nullptr), 0);
    EXPECT_EQ(record.volumeName, "");
    EXPECT_EQ(record.volumeSetName, "");
    EXPECT_EQ(record.sourceRoot, "");
    EXPECT_EQ(record.outputLocation, "/_vek");
}

// The first two fields build the exception the maker throws; the other two are the queue entry
// expected from it.
struct FailureCase {
    int code;
    const char* text;
    unsigned queueCode;
    const char* queueText;  // null: no text passed
};

class BuildFailures : public BuildTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(BuildFailures, AreSubmittedOnceWithTheMappedCodeAndText) {
    const FailureCase& c = GetParam();
    record.failure.emplace(c.code, c.text);
    EXPECT_EQ(RunBuild("D:\\images\\out"), -1);
    const std::vector<ErrorEntry> entries = CErrorQueue::Take();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].code, c.queueCode);
    EXPECT_EQ(entries[0].severity, CError::Error);
    // Pins the number behind the enumerator as well, so renumbering the severities fails here.
    EXPECT_EQ(static_cast<int>(entries[0].severity), 1);
    // No text and an empty text are different results: code 8 must give none, while code 3 with ""
    // must give an empty one.
    if (c.queueText == nullptr) {
        EXPECT_FALSE(entries[0].text.has_value());
    } else {
        ASSERT_TRUE(entries[0].text.has_value());
        EXPECT_EQ(*entries[0].text, c.queueText);
    }
    EXPECT_EQ(record.writeImageCalls, 1);
    // The maker must be destroyed even when WriteImage leaves by an exception.
    EXPECT_EQ(record.destroyed, 1);
}

// Codes 0 to 7 each have a queue code of their own and keep their text; 8, -1 and 1000 fall back
// to queue code 1 and lose it. Slashes turn into backslashes even where the text is no path:
// "Volume Set: A/B" is queued as "Volume Set: A\B".
INSTANTIATE_TEST_SUITE_P(
    Table, BuildFailures,
    ::testing::Values(FailureCase{0, "C:/discs/movie/VIDEO_TS", 10, "C:\\discs\\movie\\VIDEO_TS"},
                      FailureCase{1, "C:/discs/movie/VIDEO_TS/VTS_01_1.VOB", 11,
                                  "C:\\discs\\movie\\VIDEO_TS\\VTS_01_1.VOB"},
                      FailureCase{2, "D:/images/out/udfs.bin", 13, "D:\\images\\out\\udfs.bin"},
                      FailureCase{3, "", 14, ""},
                      FailureCase{3, "CUDFImageMaker::WriteImage -- Out of room on layer 1", 14,
                                  "CUDFImageMaker::WriteImage -- Out of room on layer 1"},
                      FailureCase{4, "Volume Set: A/B", 15, "Volume Set: A\\B"},
                      FailureCase{5, "x/y/z", 47, "x\\y\\z"},
                      FailureCase{6, "", 56, ""},
                      FailureCase{7, "4097", 55, "4097"},
                      FailureCase{8, "D:/x", 1, nullptr},
                      FailureCase{-1, "", 1, nullptr},
                      FailureCase{1000, "text", 1, nullptr}),
    [](const auto& info) { return CaseName(info.index, "code" + std::to_string(info.param.code)); });

// A failure does not roll the settings back; they can still be read after Build has returned -1.
TEST_F(BuildTest, FailureLeavesTheSettingsOfThatBuild) {
    record.failure.emplace(2, "D:/images/out/udfs.bin");
    EXPECT_EQ(RunBuild("D:\\images\\out", "t.txt"), -1);
    EXPECT_STREQ(BuildSettings::Instance()->OutputLocation().CStr(), "D:/images/out");
    EXPECT_STREQ(BuildSettings::Instance()->TraceFileName().CStr(), "t.txt");
}

// A failed build must not block its builder. Each run asks for a new maker, hence two created and
// two destroyed, and only the first run queues an entry.
TEST_F(BuildTest, OneBuilderRunsBuildsOneAfterTheOther) {
    TestBuilder builder(record);
    record.failure.emplace(3, "");
    EXPECT_EQ(builder.Build(layout, nullptr, &media, nullptr), -1);
    record.failure.reset();
    EXPECT_EQ(builder.Build(layout, nullptr, &media, nullptr), 0);
    EXPECT_EQ(record.created, 2);
    EXPECT_EQ(record.destroyed, 2);
    EXPECT_EQ(CErrorQueue::Take().size(), 1u);
}

// Shares queue code 1 with the refused builds but carries no text, which tells the two apart.
TEST_F(BuildTest, MissingMakerIsReportedAsAFailure) {
    TestBuilder builder(record, false);
    EXPECT_EQ(builder.Build(layout, nullptr, &media, nullptr), -1);
    const std::vector<ErrorEntry> entries = CErrorQueue::Take();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].code, 1u);
    EXPECT_EQ(entries[0].severity, CError::Error);
    EXPECT_FALSE(entries[0].text.has_value());
}

// Only CDiskImageException becomes a queue entry and -1. A runtime_error reaches the caller with
// the queue left empty, and the maker is still destroyed on the way out.
TEST_F(BuildTest, OtherExceptionsPassThroughAndStillDestroyTheMaker) {
    record.throwOther = true;
    EXPECT_THROW(RunBuild(nullptr), std::runtime_error);
    EXPECT_EQ(record.destroyed, 1);
    EXPECT_TRUE(CErrorQueue::Entries().empty());
}

// A build refused before it starts: -1, one entry of queue code 1 whose text
// says why, and no maker made.
void ExpectRefused(int result, const MakerRecord& record, const char* text) {
    EXPECT_EQ(result, -1);
    const std::vector<ErrorEntry> entries = CErrorQueue::Take();
    // In a helper, ASSERT ends only the helper; the calling test goes on.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].code, 1u);
    EXPECT_EQ(entries[0].severity, CError::Error);
    ASSERT_TRUE(entries[0].text.has_value());
    EXPECT_EQ(*entries[0].text, text);
    EXPECT_EQ(record.created, 0);
}

TEST_F(BuildTest, SecondBuildWhileOneRunsIsRefusedAndLeavesTheFirstAlone) {
    const char* const refusal = "IBuildDiscImage::Build -- Another build is running in this process";
    FakeLayout otherLayout;
    otherLayout.sourcePath = "E:\\other";
    // A separate record for the refused builds, so that their maker count is not mixed with that
    // of the running build.
    MakerRecord other;
    // Both results start at 0, the success value, so a -1 can only have come from Build.
    int fromThread = 0;
    int nested = 0;
    record.during = [&] {
        TestBuilder second(other);
        // From another thread, and from within the running build on its own thread.
        std::thread([&] { fromThread = second.Build(otherLayout, "F:\\x", &media, "t2"); }).join();
        // The nested call comes from the thread that is already building, so Build has to refuse
        // at once; waiting for the first build to end would hang here.
        nested = second.Build(otherLayout, "F:\\x", &media, "t2");
    };
    // The refusals inside the callback must not make the outer build fail.
    ASSERT_EQ(RunBuild("D:\\out", "t1"), 0);
    EXPECT_EQ(fromThread, -1);
    EXPECT_EQ(nested, -1);
    const std::vector<ErrorEntry> entries = CErrorQueue::Take();
    ASSERT_EQ(entries.size(), 2u);
    for (const ErrorEntry& entry : entries) {
        EXPECT_EQ(entry.code, 1u);
        EXPECT_EQ(entry.text, std::optional<std::string>(refusal));
    }
    EXPECT_EQ(other.created, 0);
    // The refused builds changed none of the running build's settings.
    EXPECT_STREQ(BuildSettings::Instance()->OutputLocation().CStr(), "D:/out");
    EXPECT_STREQ(BuildSettings::Instance()->TraceFileName().CStr(), "t1");
    // Once the first build is over, the next one runs.
    record.during = nullptr;
    // Uses the same record as the refused builds, so its count going from 0 to 1 shows that this
    // build did get a maker.
    TestBuilder later(other);
    EXPECT_EQ(later.Build(otherLayout, nullptr, &media, nullptr), 0);
    EXPECT_EQ(other.created, 1);
}

TEST_F(BuildTest, NullMediaIsRefused) {
    TestBuilder builder(record);
    ExpectRefused(builder.Build(layout, "D:\\out", nullptr, nullptr), record,
                  "IBuildDiscImage::Build -- No media object given");
    // Nothing was taken from the layout, and the next build runs.
    EXPECT_EQ(layout.sourcePathElement, 0u);
    // Shows that the refusal does not leave the process marked as building.
    EXPECT_EQ(RunBuild(nullptr), 0);
}

TEST_F(BuildTest, FailedBuildLeavesNoEarlierRegistrationOnTheMedium) {
    // Besides -2, a code of -3 stands for a builder that supplies no maker; codes from 0 up are
    // thrown as CDiskImageException.
    struct Case {
        const char* label;
        bool registersFirst;  // the failing maker registers before it fails
        int code;             // of the failure; -2: an exception of another type
    };
    for (const Case& c : {Case{"before registering", false, 4}, Case{"after registering", true, 2},
                          Case{"another exception", false, -2}, Case{"no maker", false, -3}}) {
        SCOPED_TRACE(c.label);
        DvdMedia medium;
        MakerRecord first;
        first.registers = true;
        TestBuilder builder(first);
        // A successful build puts a registration on the medium first, so that the failing build
        // has something to clear.
        ASSERT_EQ(builder.Build(layout, nullptr, &medium, nullptr), 0);
        ASSERT_TRUE(medium.dvd.registered);
        MakerRecord failing;
        failing.registers = c.registersFirst;
        if (c.code == -2)
            failing.throwOther = true;
        else if (c.code >= 0)
            failing.failure.emplace(c.code, "");
        TestBuilder failingBuilder(failing, c.code != -3);
        if (c.code == -2)
            EXPECT_THROW(failingBuilder.Build(layout, nullptr, &medium, nullptr), std::runtime_error);
        else
            EXPECT_EQ(failingBuilder.Build(layout, nullptr, &medium, nullptr), -1);
        // RecordingDvd resets this flag only in Abandon. In the "after registering" case the
        // failing maker has just set it again, so it must be cleared after the maker has failed;
        // clearing it at the start of the build would not do.
        EXPECT_FALSE(medium.dvd.registered);
        CErrorQueue::Clear();
    }
}

// The second build is refused while the first runs, and it is given a medium of its own so that
// any change there comes from the refused build.
TEST_F(BuildTest, RefusedBuildLeavesTheMediumAlone) {
    DvdMedia medium;
    DvdMedia refusedOn;
    MakerRecord refused;
    record.during = [&] {
        TestBuilder second(refused);
        EXPECT_EQ(second.Build(layout, nullptr, &refusedOn, nullptr), -1);
    };
    TestBuilder builder(record);
    // Registers a disc by hand before any build starts; this is the one opening counted below.
    refusedOn.dvd.OpenForWriting().Close();
    EXPECT_EQ(builder.Build(layout, nullptr, &medium, nullptr), 0);
    EXPECT_TRUE(refusedOn.dvd.registered);
    // Still 1, so the refused build opened no writer. The flag alone would not show a writer that
    // was opened and closed again.
    EXPECT_EQ(refusedOn.dvd.opened, 1);
}

TEST(BuildDiscImageCopy, CopiesNothingAndKeepsWorking) {
    MakerRecord record;
    TestBuilder first(record);
    TestBuilder second(first);
    // The cast selects the base class assignment. TestBuilder has none of its own to use, since
    // its reference member deletes the implicit one.
    static_cast<IBuildDiscImage&>(second) = first;
    FakeLayout layout;
    FakeMedia media;
    // The assigned-to builder must still run a build; both builders refer to the same record,
    // which counts its maker.
    EXPECT_EQ(second.Build(layout, nullptr, &media, nullptr), 0);
    EXPECT_EQ(record.destroyed, 1);
}

}  // namespace
