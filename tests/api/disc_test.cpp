// The API library as another program uses it: a folder laid out, built,
// read back, exported and verified through vekudfs/disc.h alone, the image
// read back by libudfread; and every failure a vekudfs::Error of the kind
// its callers tell apart.
#include "vekudfs/disc.h"

#include <gtest/gtest.h>
#include <udfread/udfread.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "support/captured_output.h"
#include "support/temp_tree.h"

namespace vekapi {

namespace {

// The whole file as raw bytes. One that cannot be opened also comes back as "", so an empty result
// does not tell a missing file from an empty one.
std::string ReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file of the image as libudfread reads it; nullopt-like "<missing>" when it cannot.
std::string ReadBackThroughUdfread(const std::string& image, const std::string& path) {
    udfread* udf = udfread_init();
    if (udf == nullptr || udfread_open(udf, image.c_str()) < 0) {
        // udfread_init may have succeeded where the open failed; the handle then still has to be
        // released.
        if (udf != nullptr)
            udfread_close(udf);
        return "<no disc>";
    }
    std::string bytes = "<missing>";
    if (UDFFILE* file = udfread_file_open(udf, path.c_str())) {
        // An opened file starts from nothing, so docs/empty.txt reads back as "" and not as the
        // marker.
        bytes.clear();
        char buffer[65536];
        // Zero is the end of the file and a negative count an error. Both stop the loop, so a read
        // that fails midway gives a short string, which the comparison with the source file
        // catches.
        for (ssize_t got; (got = udfread_file_read(file, buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, static_cast<size_t>(got));
        udfread_file_close(file);
    }
    udfread_close(udf);
    return bytes;
}

// The small tree every case builds: two folders' worth of files, one empty.
struct SmallTree {
    // Members are initialised in the order they are declared, and source already calls
    // tree.Folder, so tree must stay first.
    TempTree tree{"vekudfs-api"};
    std::string source = tree.Folder("movie");
    // Relative to movie, so one string serves both as the path inside the image and as the tail of
    // the host path.
    std::vector<std::string> files = {"a.txt", "docs/b.bin", "docs/empty.txt"};
    SmallTree() {
        tree.File("movie/a.txt", 5000);
        tree.File("movie/docs/b.bin", 100000);
        tree.File("movie/docs/empty.txt", 0);
    }
};

TEST(DiscTest, LaysOutBuildsReadsExportsAndVerifiesAFolder) {
    SmallTree t;
    vekudfs::LayoutOptions layoutOptions;
    // The test later holds the whole disc in memory several times over, which a medium fitted to
    // about 100 KB of files keeps cheap.
    layoutOptions.medium = vekudfs::kFitMedium;
    layoutOptions.volumeName = "API";
    vekudfs::DiscLayout layout = vekudfs::DiscLayout::FromFolder(t.source, layoutOptions);
    EXPECT_EQ(layout.Summary().files, 3u);
    // Only docs counts; the source folder itself becomes the root and is not included.
    EXPECT_EQ(layout.Summary().folders, 1u);
    EXPECT_EQ(layout.Summary().mediumDisplayName, "fitted to the contents");
    EXPECT_FALSE(layout.Summary().dualLayer);

    vekudfs::BuildOptions options;
    options.outputFolder = t.tree / "out";
    std::vector<std::string> warnings;
    options.warning = [&warnings](const std::string& warning) { warnings.push_back(warning); };
    vekudfs::BuildResult built;
    {
        // The listing, asked for by no option, is discarded: nothing is printed.
        CapturedOutput out(STDOUT_FILENO);
        built = vekudfs::BuildDisc(layout, options);
        EXPECT_EQ(out.Finish(), "");
    }
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(built.files, 3u);
    EXPECT_EQ(built.folders, 1u);
    // The size promised by the layout before the build must be the size the build arrives at.
    EXPECT_EQ(built.discSectors, layout.Summary().mediumSectors);
    ASSERT_EQ(built.layers.size(), 1u);
    EXPECT_EQ(built.layers[0].capacity, built.discSectors);
    EXPECT_EQ(built.exportedBytes, built.discSectors * 2048);
    // The expected path is normalised before the string comparison, so BuildDisc has to report its
    // path in normal form too.
    EXPECT_EQ(built.imagePath, std::filesystem::path(t.tree / "out/udfs.bin").lexically_normal().string());
    EXPECT_TRUE(std::filesystem::is_regular_file(built.registrationPath));

    const vekudfs::DiscImage disc = vekudfs::DiscImage::Open(options.outputFolder);
    // Fatal on a mismatch, because this size also sets the buffer and the length of the read that
    // follows.
    ASSERT_EQ(disc.Size(), built.exportedBytes);
    std::string sectors(disc.Size(), '\0');
    ASSERT_EQ(disc.Read(0, sectors.data(), sectors.size()), sectors.size());
    // Past the end there is nothing.
    char past;
    EXPECT_EQ(disc.Read(disc.Size(), &past, 1), 0u);

    // The two start out unequal, so the comparison after the export fails if progress is never
    // called.
    uint64_t lastDone = 0, lastTotal = 1;
    vekudfs::ExportOptions exportOptions;
    exportOptions.syncToDisk = false;
    exportOptions.progress = [&](uint64_t done, uint64_t total) {
        lastDone = done;
        lastTotal = total;
    };
    std::string observed;
    // Pieces are appended as they arrive, so equality with the sectors checks their order as well
    // as their content.
    exportOptions.observe = [&observed](const char* data, size_t length) { observed.append(data, length); };
    const std::string image = t.tree / "movie.iso";
    const vekudfs::ExportResult exported = vekudfs::ExportDisc(options.outputFolder, image, exportOptions);
    EXPECT_TRUE(exported.examined);
    EXPECT_FALSE(exported.stream);
    EXPECT_EQ(exported.bytes, disc.Size());
    // Only the last report is kept: it must say that all is done, with the disc's full size as the
    // total.
    EXPECT_EQ(lastDone, lastTotal);
    EXPECT_EQ(lastTotal, disc.Size());
    // The reader, the exported image and what the observer saw are the same bytes.
    EXPECT_TRUE(ReadHostFile(image) == sectors);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole images, as EXPECT_EQ
    // would.
    EXPECT_TRUE(observed == sectors);
    // The contents of movie sit at the root of the disc: docs/b.bin in the image is
    // movie/docs/b.bin on the host.
    for (const std::string& file : t.files)
        EXPECT_TRUE(ReadBackThroughUdfread(image, file) == ReadHostFile(t.tree / ("movie/" + file))) << file;
    {
        // The same bytes, in order, on standard output.
        CapturedOutput out(STDOUT_FILENO);
        vekudfs::ExportDiscToStandardOutput(options.outputFolder);
        EXPECT_TRUE(out.Finish() == sectors);
    }

    const vekudfs::VerifyReport report = vekudfs::VerifyDisc(options.outputFolder);
    EXPECT_EQ(report.files, 3u);
    // File contents alone, without file system structures or padding: 5000 + 100000 + 0.
    EXPECT_EQ(report.bytes, 105000u);
    EXPECT_TRUE(report.problems.empty());
}

TEST(DiscTest, ALayoutSavedAndLoadedBuildsTheSameDiscAsItsFolder) {
    SmallTree t;
    vekudfs::LayoutOptions layoutOptions;
    layoutOptions.medium = "dvd+r";
    const std::string saved = t.tree / "movie.json";
    layoutOptions.saveTo = saved;
    vekudfs::DiscLayout fromFolder = vekudfs::DiscLayout::FromFolder(t.source, layoutOptions);
    fromFolder.Save(saved);
    EXPECT_EQ(ReadHostFile(saved), fromFolder.Text());
    {
        CapturedOutput out(STDOUT_FILENO);
        // The same text goes to standard output instead of a file, with nothing added around it.
        fromFolder.Save(vekudfs::kStandardStream);
        EXPECT_EQ(out.Finish(), fromFolder.Text());
    }
    vekudfs::DiscLayout fromFile = vekudfs::DiscLayout::FromFile(saved);
    // FromFile is given no options, so the medium can only have come from the saved file.
    EXPECT_EQ(fromFile.Summary().mediumDisplayName, "DVD+R");
    EXPECT_EQ(fromFile.Summary().files, 3u);

    // The file holds the layout whole: read back, it is the same layout.
    EXPECT_EQ(fromFile.Text(), fromFolder.Text());

    vekudfs::BuildOptions options;
    options.fixedTime = 1700000000;
    options.listing = t.tree / "listing.txt";
    options.outputFolder = t.tree / "from-file";
    const vekudfs::BuildResult built = vekudfs::BuildDisc(fromFile, options);
    EXPECT_EQ(built.mediumDisplayName, "DVD+R");
    // The disc takes the full size of the medium however little it holds: 2295104 sectors of 2048
    // bytes are 4700372992 bytes. This test builds and verifies such a disc but does not export
    // it.
    EXPECT_EQ(built.discSectors, 2295104u);
    // ReadHostFile gives "" for a missing file too, so this shows both that the listing was
    // written and that it has content.
    EXPECT_NE(ReadHostFile(options.listing), "");
    const vekudfs::VerifyReport report = vekudfs::VerifyDisc(options.outputFolder);
    EXPECT_EQ(report.files, 3u);
    EXPECT_TRUE(report.problems.empty());
}

// Each failure: what the caller does, the kind it gets and words of the message.
struct FailureCase {
    // Becomes part of the test's name, so GoogleTest requires it to be unique and made of letters,
    // digits and underscores.
    const char* label;
    // Gets the case's own tree by reference and may add or rewrite files in it.
    std::function<void(SmallTree&)> call;
    vekudfs::Error::Kind kind;
    const char* words;
};

class DiscFailureTest : public ::testing::TestWithParam<FailureCase> {};

// Runs one case on a fresh tree. An exception of another type is not caught here, and GoogleTest
// reports it as a failure.
TEST_P(DiscFailureTest, IsAnErrorOfItsKind) {
    SmallTree t;
    const FailureCase& c = GetParam();
    try {
        c.call(t);
        // FAIL records the failure and returns; it does not throw, so the handler below never sees
        // it.
        FAIL() << "no error";
    } catch (const vekudfs::Error& error) {
        EXPECT_EQ(error.GetKind(), c.kind) << error.what();
        EXPECT_NE(std::string(error.what()).find(c.words), std::string::npos) << error.what();
        // Fatal, because front() on an empty list is undefined.
        ASSERT_FALSE(error.Messages().empty());
        EXPECT_EQ(error.Messages().front(), error.what());
        // Only Unavailable exits with 2; InvalidArgument, Io, TargetExists and the other kinds
        // used here exit with 1.
        EXPECT_EQ(error.ExitStatus(), c.kind == vekudfs::Error::Kind::Unavailable ? 2 : 1);
    }
}

// Gives a case the finished disc it needs before its own failing step. An error thrown in here
// also reaches the test's handler, where the expected kind and words tell it from the intended
// one.
void BuildInto(SmallTree& t, const std::string& out) {
    vekudfs::LayoutOptions layoutOptions;
    layoutOptions.medium = vekudfs::kFitMedium;
    vekudfs::DiscLayout layout = vekudfs::DiscLayout::FromFolder(t.source, layoutOptions);
    vekudfs::BuildOptions options;
    options.outputFolder = out;
    vekudfs::BuildDisc(layout, options);
}

using Kind = vekudfs::Error::Kind;

// Each entry becomes a test of its own, named by the last argument, such as
// Calls/DiscFailureTest.IsAnErrorOfItsKind/MissingFolder.
INSTANTIATE_TEST_SUITE_P(
    Calls, DiscFailureTest,
    ::testing::Values(
        FailureCase{"MissingFolder", [](SmallTree& t) { vekudfs::DiscLayout::FromFolder(t.tree / "nowhere"); },
                    Kind::Failed, "nowhere"},
        FailureCase{"UnknownMedium",
                    [](SmallTree& t) {
                        vekudfs::LayoutOptions options;
                        options.medium = "dvd+q";
                        vekudfs::DiscLayout::FromFolder(t.source, options);
                    },
                    Kind::InvalidArgument, "dvd+q"},
        FailureCase{"TooSmallAMedium",
                    [](SmallTree& t) {
                        vekudfs::LayoutOptions options;
                        // A number is accepted as a medium, unlike the unknown name above: the
                        // argument is valid, and the failure comes from the contents not fitting.
                        options.medium = "300";
                        vekudfs::DiscLayout::FromFolder(t.source, options);
                    },
                    Kind::Failed, "does not fit"},
        FailureCase{"MissingLayoutFile", [](SmallTree& t) { vekudfs::DiscLayout::FromFile(t.tree / "none.json"); },
                    Kind::Failed, "none.json"},
        FailureCase{"OutputFolderInsideTheSourceWithOtherFiles",
                    [](SmallTree& t) {
                        vekudfs::BuildOptions options;
                        // docs already holds b.bin and empty.txt, so it is both inside the source
                        // and not empty.
                        options.outputFolder = t.source + "/docs";
                        vekudfs::CheckOutputFolder(t.source, options);
                    },
                    Kind::Failed, "lies inside the source folder"},
        FailureCase{"BuildIntoAFolderOfTheSourceWithOtherFiles",
                    [](SmallTree& t) {
                        vekudfs::DiscLayout layout = vekudfs::DiscLayout::FromFolder(t.source);
                        vekudfs::BuildOptions options;
                        options.outputFolder = t.source + "/docs";
                        // BuildDisc must refuse the folder by itself, without CheckOutputFolder
                        // having been called first.
                        vekudfs::BuildDisc(layout, options);
                    },
                    Kind::Failed, "lies inside the source folder"},
        FailureCase{"NoRegistration", [](SmallTree& t) { vekudfs::DiscImage::Open(t.tree.Folder("empty")); }, Kind::Io,
                    "udfs.map"},
        FailureCase{"ImageThereWithoutForce",
                    [](SmallTree& t) {
                        BuildInto(t, t.tree / "out");
                        // The disc is complete by now, so the file already at the target is the
                        // only obstacle to the export.
                        t.tree.File("movie.iso", 10);
                        vekudfs::ExportDisc(t.tree / "out", t.tree / "movie.iso");
                    },
                    Kind::TargetExists, "movie.iso"},
        FailureCase{"SourceChangedSinceTheBuild",
                    [](SmallTree& t) {
                        BuildInto(t, t.tree / "out");
                        // Must come after the build, which saw 5000 bytes. The new length makes
                        // the change visible without relying on the modification time.
                        t.tree.File("movie/a.txt", 6000);
                        vekudfs::ExportDisc(t.tree / "out", t.tree / "movie.iso");
                    },
                    Kind::SourcesChanged, "a.txt"},
        FailureCase{"MountPointMissing",
                    [](SmallTree& t) {
                        BuildInto(t, t.tree / "out");
                        // The expected kind and words depend on MountAvailable: where mounting is
                        // possible the missing folder is the error, elsewhere mounting itself is.
                        vekudfs::MountedDisc(t.tree / "out", t.tree / "no-mount-point");
                    },
                    vekudfs::MountAvailable() ? Kind::Failed : Kind::Unavailable,
                    vekudfs::MountAvailable() ? "no-mount-point" : "not available"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace

}  // namespace vekapi
