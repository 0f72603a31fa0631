#include "mount/image_reads.h"

#include "host/media/media_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace vekmount {
namespace {

using vekmedia::test::Bytes;
using vekmedia::test::SmallDisc;

constexpr uint64_t S = vekmedia::kSectorSize;

// Reads without FUSE: both ways of answering a read give the bytes of the
// image, for reads across every kind of piece boundary.
class ImageReadsTest : public testing::Test {
protected:
    void SetUp() override {
        disc.registration.imageFile = vekmedia::SourceStamp{
            static_cast<uint64_t>(std::filesystem::file_size(disc.out + "/udfs.bin")), ImageMtime()};
        reader.emplace(disc.registration);
        reads.emplace(*reader, ReadSizes{256 << 10, 512 << 10});
    }

    int64_t ImageMtime() const {
        struct stat info {};
        ::stat((disc.out + "/udfs.bin").c_str(), &info);
        return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    }

    // The bytes Splice puts into a pipe of the given size (the whole disc fits the default), read back.
    Bytes Spliced(uint64_t offset, size_t length, size_t pipeSize = 1 << 20) {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
        ::fcntl(fds[0], F_SETPIPE_SZ, static_cast<int>(pipeSize));
        Bytes got;
        try {
            got.resize(reads->Splice(offset, length, fds[1]));
            EXPECT_EQ(::read(fds[0], got.data(), got.size()), static_cast<ssize_t>(got.size()));
        } catch (...) {
            ::close(fds[0]);
            ::close(fds[1]);
            throw;
        }
        ::close(fds[0]);
        ::close(fds[1]);
        return got;
    }

    Bytes Copied(uint64_t offset, size_t length) {
        Bytes got(length);
        got.resize(reads->Copy(offset, length, got.data()));
        return got;
    }

    SmallDisc disc;
    Bytes expected = vekmedia::test::ExpectedImage(disc.registration);
    std::optional<vekmedia::DiscReader> reader;
    std::optional<ImageReads> reads;
};

TEST_F(ImageReadsTest, SplicedAndCopiedReadsGiveTheImagesBytes) {
    const struct {
        uint64_t offset;
        size_t length;
    } cases[] = {
        {0, 400 * S},          // the whole disc: holes, udfs.bin, sources, an empty file
        {15 * S + 7, 5 * S},   // a hole into udfs.bin and out
        {302 * S + 900, 2 * S},  // the end of a's 5000 bytes, its zeros, into b
        {309 * S, 3 * S},      // the empty file's two sectors
        {399 * S + 2000, S},   // past the end of the disc: 48 bytes
        {400 * S, S},          // at the end: nothing
    };
    for (const auto& c : cases) {
        const uint64_t end = std::min<uint64_t>(c.offset + c.length, expected.size());
        const Bytes want(expected.begin() + static_cast<ptrdiff_t>(std::min<uint64_t>(c.offset, end)),
                         expected.begin() + static_cast<ptrdiff_t>(end));
        EXPECT_EQ(Spliced(c.offset, c.length), want) << c.offset;
        EXPECT_EQ(Copied(c.offset, c.length), want) << c.offset;
    }
}

TEST_F(ImageReadsTest, TheReadsPartsCoverItInDiscOrder) {
    const std::vector<ReadPart> parts = PartsOfRead(*reader, 299 * S, 14 * S);
    // A hole, a (3 sectors), b (1), a hole, the empty file (2), a hole.
    ASSERT_EQ(parts.size(), 6u);
    const size_t lengths[] = {S, 3 * S, S, 6 * S, 2 * S, S};
    for (size_t i = 0; i < parts.size(); ++i)
        EXPECT_EQ(parts[i].length, lengths[i]) << i;
    EXPECT_EQ(parts[0].extent, nullptr);
    EXPECT_EQ(reader->PathOf(*parts[1].extent), disc.src + "/a");
    EXPECT_EQ(parts[1].filePosition, 0u);
    EXPECT_EQ(parts[3].extent, nullptr);
}

// A read cut into more pieces than the pipe holds is left to the copy.
TEST_F(ImageReadsTest, APipeTooSmallForTheReadIsReported) {
    EXPECT_THROW(Spliced(0, 400 * S, 4096), ImageReads::PipeFull);
}

TEST_F(ImageReadsTest, AChangedFileFailsTheReadsOfItsSectorsNamingIt) {
    const struct {
        const char* what;
        std::string path;
        uint64_t sector;
        std::function<void()> change;
        std::string says;
    } cases[] = {
        {"grown", disc.src + "/a", 300,
         [&] { vekmedia::test::WriteFile(disc.src + "/a", vekmedia::test::Pattern(5001, 6)); },
         "size was 5000 bytes, now 5001"},
        {"deleted", disc.src + "/b", 303, [&] { std::filesystem::remove(disc.src + "/b"); },
         "it was deleted or replaced"},
        {"udfs.bin touched", disc.out + "/udfs.bin", 16,
         [&] {
             const std::string image = disc.out + "/udfs.bin";
             vekmedia::test::WriteFile(image, vekmedia::test::ReadFile(image));
         },
         "it was modified"},
    };
    // Every file opened before the changes, as a serving process holds them.
    ASSERT_EQ(Copied(0, 400 * S), expected);
    for (const auto& c : cases)
        c.change();
    for (const auto& c : cases) {
        for (const bool splice : {false, true}) {
            try {
                splice ? Spliced(c.sector * S, 16 * S) : Copied(c.sector * S, S);
                ADD_FAILURE() << c.what << ": read";
            } catch (const ChangedSource& error) {
                EXPECT_EQ(error.Path(), c.path);
                EXPECT_EQ(std::string(error.what()),
                          "'" + c.path + "' has changed since the disc was built: " + c.says +
                              (c.says == "it was modified" ? " (its modification time is not the build's)" : ""))
                    << c.what;
            }
        }
    }
    // Zeros only: no file to check.
    EXPECT_EQ(Spliced(320 * S, 64 * S), Bytes(64 * S, 0));
    EXPECT_TRUE(reads->FirstReportOf(disc.src + "/a"));
    EXPECT_FALSE(reads->FirstReportOf(disc.src + "/a"));
}

TEST_F(ImageReadsTest, AFileGoneBeforeItsFirstReadIsReportedAsChanged) {
    std::filesystem::remove(disc.src + "/b");
    for (const bool splice : {false, true}) {
        try {
            splice ? Spliced(303 * S, 16 * S) : Copied(303 * S, S);
            ADD_FAILURE() << "read";
        } catch (const ChangedSource& error) {
            EXPECT_EQ(std::string(error.what()),
                      "'" + disc.src + "/b' has changed since the disc was built: it is missing");
        }
    }
}

}  // namespace
}  // namespace vekmount
