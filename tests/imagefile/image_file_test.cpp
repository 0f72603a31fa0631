#include "imagefile/image_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host_compat.h"

#include "entry/disk_image_exception.h"
#include "support/captured_output.h"
#include "support/file_size_limit.h"
#include "support/temp_tree.h"

namespace {

const char kSeekFailureLine[] = "Unable to set file pointer on image file!\n";

// Runs action, which must raise code 2 with the window's path as its text.
void ExpectImageFileFailure(const std::function<void()>& action, const std::string& path) {
    try {
        action();
        ADD_FAILURE() << "no CDiskImageException raised";
    } catch (const CDiskImageException& failure) {
        EXPECT_EQ(failure.Code, 2);
        EXPECT_EQ(std::string(failure.Text.CStr()), path);
    }
}

class ImageFileTest : public ::testing::Test {
protected:
    void SetUp() override { path_ = directory_ + "/udfs.bin"; }

    int64_t FileSize() const {
        std::error_code error;
        const auto size = std::filesystem::file_size(path_, error);
        EXPECT_FALSE(error) << path_;
        return error ? -1 : static_cast<int64_t>(size);
    }
    std::vector<uint8_t> ReadAt(int64_t position, std::size_t count) const {
        std::vector<uint8_t> bytes(count);
        std::ifstream in(path_, std::ios::binary);
        in.seekg(position);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
        EXPECT_EQ(in.gcount(), static_cast<std::streamsize>(count));
        return bytes;
    }

    TempTree tree_{"vekudfs-imagefile"};
    std::string directory_ = tree_.Root();
    std::string path_;
};

TEST_F(ImageFileTest, SectorLandsAtItsDistanceFromTheBaseTimesTheBlockSize) {
    struct Case {
        unsigned blockSize;
        unsigned base;
        unsigned sector;
        int64_t position;
    };
    const Case cases[] = {
        {2048, 0, 16, 32768},
        {2048, 0, 256, 524288},
        {2048, 1000, 1000, 0},
        {2048, 1000, 1001, 2048},
        {512, 10, 13, 1536},
        // The file-system window of a disc whose file set descriptor is block 0
        // has its base one before sector 0.
        {2048, 0xFFFFFFFFu, 257, 258 * 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("sector " + std::to_string(c.sector) + ", base " + std::to_string(c.base));
        ImageFile file;
        file.Open(path_.c_str(), c.blockSize, c.base);
        EXPECT_EQ(file.SeekSector(c.sector), 0);
        EXPECT_EQ(file.Write("MARK", 4), 4u);
        file.Close();
        EXPECT_EQ(FileSize(), c.position + 4);
        EXPECT_EQ(ReadAt(c.position, 4), (std::vector<uint8_t>{'M', 'A', 'R', 'K'}));
    }
}

TEST_F(ImageFileTest, PositionsBeyondFourGibibytesAreReached) {
    // Sector 2,200,000 lies at byte 4,505,600,000: a sparse file, 512 bytes written.
    ImageFile file;
    file.Open(path_.c_str(), 2048, 0);
    file.SeekSector(2200000);
    std::vector<uint8_t> record(512, 0x5A);
    file.Write(record.data(), 512);
    EXPECT_EQ(file.CurrentSector(), 2200000u);
    file.Close();
    EXPECT_EQ(FileSize(), 4505600000 + 512);
    EXPECT_EQ(ReadAt(4505600000, 512), record);
}

TEST_F(ImageFileTest, CurrentSectorFollowsConsecutiveWrites) {
    ImageFile file;
    file.Open(path_.c_str(), 2048, 1000);
    file.SeekSector(1300);
    EXPECT_EQ(file.CurrentSector(), 1300u);
    std::vector<uint8_t> bytes(2048, 1);
    file.Write(bytes.data(), 512);
    EXPECT_EQ(file.CurrentSector(), 1300u);  // inside the sector still
    file.Write(bytes.data(), 1536);
    EXPECT_EQ(file.CurrentSector(), 1301u);  // exactly 2048 bytes: the next sector
    file.Write(bytes.data(), 40);
    EXPECT_EQ(file.CurrentSector(), 1301u);
    file.Close();
    // The writes followed each other without gaps.
    EXPECT_EQ(FileSize(), 300 * 2048 + 2088);
}

TEST_F(ImageFileTest, SetBaseSectorMovesOnlyTheMapping) {
    ImageFile file;
    file.Open(path_.c_str(), 2048, 0);
    file.SeekSector(3);
    file.SetBaseSector(231);
    EXPECT_EQ(file.CurrentSector(), 234u);  // same byte position, new base
    file.SeekSector(489);
    file.Write("X", 1);
    file.Close();
    EXPECT_EQ(FileSize(), (489 - 231) * 2048 + 1);
}

TEST_F(ImageFileTest, ThreeWindowsOnOnePathWriteTheirOwnRegions) {
    // As the maker uses them: head at base 0, tail at N - 258, file system
    // moved to F - 1 before its first write.
    const unsigned totalSectors = 1000;
    const unsigned fileSetBlock = 232;
    ImageFile head;
    ImageFile fileSystem;
    ImageFile tail;
    head.Open(path_.c_str(), 2048, 0);
    fileSystem.Open(path_.c_str(), 2048, 0);
    tail.Open(path_.c_str(), 2048, totalSectors - 258);
    fileSystem.SetBaseSector(fileSetBlock - 1);

    head.SeekSector(256);
    head.Write("HEAD", 4);
    tail.SeekSector(totalSectors - 1);
    tail.Write("TAIL", 4);
    fileSystem.SeekSector(257 + fileSetBlock);
    fileSystem.Write("FSD.", 4);
    head.Close();
    fileSystem.Close();
    tail.Close();

    EXPECT_EQ(ReadAt(256 * 2048, 4), (std::vector<uint8_t>{'H', 'E', 'A', 'D'}));
    EXPECT_EQ(ReadAt(257 * 2048, 4), (std::vector<uint8_t>{'T', 'A', 'I', 'L'}));
    EXPECT_EQ(ReadAt(258 * 2048, 4), (std::vector<uint8_t>{'F', 'S', 'D', '.'}));
    EXPECT_EQ(FileSize(), 258 * 2048 + 4);
}

TEST_F(ImageFileTest, SeeksAndWritesGiveTheBytesOfPlainSeeks) {
    // The window skips seeks to where it stands and fills short forward gaps
    // with zeros; the file must hold what seeking every time would give: each
    // write at its place, zeros in the holes, nothing beyond the last byte.
    struct Step {
        unsigned sector;  // seek here first, unless kStay
        unsigned bytes;   // then write this many bytes (0: none)
    };
    constexpr unsigned kStay = ~0u;
    constexpr unsigned kBlock = 512;
    struct Case {
        const char* what;
        std::vector<Step> steps;
        unsigned block = kBlock;
    };
    // After 2 MiB (the writing thread runs), count pieces of bytes each,
    // seeking back and forth over what was written: pieces that share chunks.
    const auto scattered = [](unsigned count, unsigned bytes) {
        std::vector<Step> steps{{0, 2 << 20}};
        for (unsigned i = 0; i < count; ++i)
            steps.push_back({(i * 7919u) % ((2 << 20) / kBlock), bytes});
        return steps;
    };
    // count sectors from first on, each with bytes at its start and a gap after.
    const auto sparse = [](std::vector<Step> steps, unsigned first, unsigned count, unsigned bytes) {
        for (unsigned i = 0; i < count; ++i)
            steps.push_back({first + i, bytes});
        return steps;
    };
    const Case cases[] = {
        {"seek to where the stream stands", {{4, 184}, {kStay, 184}, {4, 0}, {4, 100}, {4, 512}, {5, 10}}},
        {"short gaps forwards", {{0, 184}, {1, 184}, {3, 512}, {4, 1}, {100, 7}}},
        {"a gap longer than the fill", {{2, 10}, {2 + 65536 / kBlock + 1, 10}, {300, 3}}},
        {"backwards, then forwards over written bytes", {{10, 2048}, {2, 184}, {5, 20}, {11, 30}, {16, 1}}},
        {"backwards below the start, then a gap", {{20, 1}, {0, 1}, {1, 1}, {3, 1}}},
        {"a gap never written ends nothing", {{1, 50}, {3, 0}}},
        {"gaps replaced by other seeks", {{1, 8}, {3, 0}, {2, 0}, {6, 0}, {6, 4}, {9, 0}}},
        {"a zero-byte write leaves the gap", {{0, 8}, {5, 0}, {kStay, 0}}},
        // Several chunks of 1 MiB queued for the writing thread at once; the
        // later bytes over earlier ones must win.
        {"more than the writing thread holds", {{0, 3 << 20}, {kStay, 3 << 20}, {1, 100}, {kStay, 5 << 20}}},
        {"back over queued bytes after a seek",
         {{4, 5 << 20}, {2, 184}, {(6 << 20) / kBlock, 10}, {3, 1}, {kStay, 700}, {(11 << 20) / kBlock, 1}}},
        // The chunks come back from the writing thread holding the bytes they
        // carried: the gaps written into them later must still be zeros.
        {"gaps in chunks that held bytes before",
         sparse({{0, 5 << 20}}, (5 << 20) / kBlock, (5 << 20) / kBlock, 10)},
        {"short pieces back and forth, sharing chunks", scattered(5000, 700)},
        {"more written pieces than a chunk keeps track of",
         sparse(sparse({}, 0, (5 << 20) / 64, 50), (5 << 20) / 64, (5 << 20) / 64, 10), 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> expected;
        uint64_t position = 0;
        ImageFile file;
        file.Open(path_.c_str(), c.block, 7);
        uint8_t fill = 1;
        for (const Step& step : c.steps) {
            if (step.sector != kStay) {
                file.SeekSector(step.sector + 7);
                position = uint64_t{step.sector} * c.block;
            }
            const std::vector<uint8_t> bytes(step.bytes + 1, fill++);  // never empty: data is not null
            file.Write(bytes.data(), step.bytes);
            if (step.bytes > 0) {
                expected.resize(std::max<std::size_t>(expected.size(), position + step.bytes), 0);
                std::copy(bytes.begin(), bytes.end() - 1, expected.begin() + static_cast<std::ptrdiff_t>(position));
            }
            position += step.bytes;
            ASSERT_EQ(file.CurrentSector(), position / c.block + 7);
        }
        file.Close();
        ASSERT_EQ(FileSize(), static_cast<int64_t>(expected.size()));
        EXPECT_EQ(ReadAt(0, expected.size()), expected);
    }
}

TEST_F(ImageFileTest, WritingNothingSucceedsAndWritesNothing) {
    ImageFile file;
    file.Open(path_.c_str(), 2048, 0);
    EXPECT_EQ(file.Write("", 0), 0u);
    file.Close();
    EXPECT_EQ(FileSize(), 0);
}

TEST_F(ImageFileTest, OpeningTruncates) {
    {
        ImageFile file;
        file.Open(path_.c_str(), 2048, 0);
        file.SeekSector(10);
        file.Write("old", 3);
        file.Close();
    }
    ImageFile file;
    file.Open(path_.c_str(), 2048, 0);
    EXPECT_EQ(FileSize(), 0);
    file.Close();
}

TEST_F(ImageFileTest, CloseWithoutAStreamDoesNothing) {
    ImageFile never;
    never.Close();
    ImageFile file;
    file.Open(path_.c_str(), 2048, 0);
    file.Close();
    file.Close();
}

TEST_F(ImageFileTest, AFileThatCannotBeCreatedRaisesWithItsPath) {
    const std::string missingFolder = directory_ + "/no such folder/udfs.bin";
    ImageFile file;
    ExpectImageFileFailure([&] { file.Open(missingFolder.c_str(), 2048, 0); }, missingFolder);
    file.Close();  // no stream: nothing to do
    ExpectImageFileFailure([&] { file.Open(directory_.c_str(), 2048, 0); }, directory_);
}

// A symbolic link at the image's name is not followed, whether it leads to a
// file (which keeps its bytes) or to nothing (which is not created).
TEST_F(ImageFileTest, ALinkAtTheImageIsNotFollowed) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows opens files without a check for symbolic links, which need privileges to make there";
#else
    const std::string target = directory_ + "/target";
    const std::string missing = directory_ + "/missing";
    for (const std::string& leadsTo : {target, missing}) {
        SCOPED_TRACE(leadsTo);
        { std::ofstream(target) << "kept"; }
        ASSERT_EQ(symlink(leadsTo.c_str(), path_.c_str()), 0);
        ImageFile file;
        ExpectImageFileFailure([&] { file.Open(path_.c_str(), 2048, 0); }, path_);
        std::ifstream in(target);
        std::string kept;
        in >> kept;
        EXPECT_EQ(kept, "kept");
        struct stat status {};
        EXPECT_NE(stat(missing.c_str(), &status), 0);
        std::remove(path_.c_str());
    }
    std::remove(target.c_str());
#endif
}

TEST_F(ImageFileTest, AFailedWriteStaysFailed) {
    // /dev/full takes no byte: a write larger than the stream's buffer fails
    // at once, a small one when it is flushed. Either way every later Write
    // and Close fails too.
    const std::string full = "/dev/full";
    if (access(full.c_str(), W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    std::vector<uint8_t> large(1 << 20);
    {
        ImageFile file;
        file.Open(full.c_str(), 2048, 0);
        ExpectImageFileFailure([&] { file.Write(large.data(), static_cast<unsigned>(large.size())); }, full);
        ExpectImageFileFailure([&] { file.Write("x", 1); }, full);
        ExpectImageFileFailure([&] { file.Write("", 0); }, full);
        ExpectImageFileFailure([&] { file.Close(); }, full);
        ExpectImageFileFailure([&] { file.Close(); }, full);  // still open, still failed
    }
    {
        ImageFile file;
        file.Open(full.c_str(), 2048, 0);
        file.Write(large.data(), 512);
        ExpectImageFileFailure([&] { file.Close(); }, full);
        ExpectImageFileFailure([&] { file.Write("x", 1); }, full);
    }  // the destructor closes the failed stream without raising
}

// A disk file refuses bytes past the host's file size limit: the writing
// thread's failure is raised by a later call, at Close at the latest, and
// stays.
TEST_F(ImageFileTest, AFailureOfTheWritingThreadIsRaisedAndStays) {
#if defined(_WIN32)
    GTEST_SKIP() << "no file size limit to set on Windows";
#else
    const std::vector<uint8_t> bytes(64 * 1024, 0x33);
    {
        FileSizeLimit limit(3 << 20);
        ImageFile file;
        file.Open(path_.c_str(), 2048, 0);
        ExpectImageFileFailure(
            [&] {
                for (int i = 0; i < 160; ++i) {  // 10 MiB
                    file.Write(bytes.data(), static_cast<unsigned>(bytes.size()));
                    if (i == 80)
                        file.SeekSector(16);  // a piece written back at the start
                }
                file.Close();
            },
            path_);
        ExpectImageFileFailure([&] { file.Write("x", 1); }, path_);
        // A seek that moves the stream meets the failure as a failed seek.
        CapturedOutput out(STDOUT_FILENO);
        ExpectImageFileFailure([&] { file.SeekSector(3); }, path_);
        EXPECT_EQ(out.Finish(), kSeekFailureLine);
        ExpectImageFileFailure([&] { file.Close(); }, path_);
        ExpectImageFileFailure([&] { file.Close(); }, path_);
    }
    EXPECT_LE(FileSize(), 3 << 20);
#endif
}

TEST_F(ImageFileTest, ASeekThatFailsPrintsTheLineThenRaises) {
    struct Case {
        const char* what;
        std::string path;
        unsigned blockSize;
        unsigned base;
        unsigned sector;
    };
    std::vector<Case> cases = {
        {"sector below the base", path_, 2048, 1000, 999},
        {"sector 0 below base 1", path_, 2048, 1, 0},
        {"position beyond any file", path_, 0xFFFFFFFFu, 0, 0xFFFFFFFFu},
    };
#if !defined(_WIN32)
    // A pipe has no file pointer to set: the host refuses the position. (On
    // Windows no pipe has a name that the C run-time opens as a file.)
    const std::string fifo = directory_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A reader end keeps the open for writing from blocking.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    cases.insert(cases.begin(), {"host refuses the position", fifo, 2048, 0, 16});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageFile file;
        file.Open(c.path.c_str(), c.blockSize, c.base);
        CapturedOutput out(STDOUT_FILENO);
        ExpectImageFileFailure([&] { file.SeekSector(c.sector); }, c.path);
        EXPECT_EQ(out.Finish(), kSeekFailureLine);
    }
#if !defined(_WIN32)
    close(reader);
#endif
    EXPECT_EQ(FileSize(), 0);  // nothing landed anywhere
}

}  // namespace
