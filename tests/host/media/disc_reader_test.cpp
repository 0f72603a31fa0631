/*
 * Checks that DiscReader turns a registration into the bytes of the whole disc: an offset is
 * matched to the piece that covers it and read from the host file behind that piece, with zeros
 * where no piece or no file data lies. The tests compare its reads with the image that
 * test::ExpectedImage builds from the same registration, or with the host files themselves. The
 * fixture keeps the disc and that image, and each test makes its own readers.
 */
#include "media/disc_reader.h"

#include "media/media_error.h"
#include "media_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

namespace vekmedia {
namespace {

using test::Bytes;
using test::SmallDisc;

constexpr uint64_t S = kSectorSize;

// Fills the buffer with 0x55 first, so that zeros in the result were written by the reader and are
// not left over, and cuts it to the count returned, so that a short read shows as a short result.
Bytes ReadDisc(const DiscReader& reader, uint64_t offset, size_t length) {
    Bytes bytes(length, '\x55');
    size_t got = reader.Read(offset, bytes.data(), length);
    bytes.resize(got);
    return bytes;
}

Bytes Slice(const Bytes& bytes, uint64_t offset, size_t length) {
    return Bytes(bytes.begin() + static_cast<ptrdiff_t>(offset),
                 bytes.begin() + static_cast<ptrdiff_t>(offset + length));
}

class DiscReaderTest : public testing::Test {
protected:
    SmallDisc disc;
    Bytes expected = test::ExpectedImage(disc.registration);
};

TEST_F(DiscReaderTest, SectorsComeFromTheCoveringPiece) {
    DiscReader reader(disc.registration);
    EXPECT_EQ(reader.SizeInBytes(), 400 * S);
    Bytes image = test::ReadFile(disc.out + "/udfs.bin");
    Bytes a = test::ReadFile(disc.src + "/a");
    // The end anchor, sector 399, is block 257 of udfs.bin.
    EXPECT_EQ(ReadDisc(reader, 399 * S, S), Slice(image, 257 * S, S));
    // The file-system piece, sectors 280 to 283, is blocks 258 to 261.
    EXPECT_EQ(ReadDisc(reader, 281 * S + 100, 50), Slice(image, 259 * S + 100, 50));
    EXPECT_EQ(ReadDisc(reader, 300 * S, 4096), Slice(a, 0, 4096));
}

TEST_F(DiscReaderTest, UncoveredSectorsAndTheTailOfAShortFileAreZero) {
    DiscReader reader(disc.registration);
    EXPECT_EQ(ReadDisc(reader, 0, 16 * S), Bytes(16 * S, 0));
    EXPECT_EQ(ReadDisc(reader, 304 * S, 6 * S), Bytes(6 * S, 0));
    // "a" holds 5000 bytes in sectors 300 to 302: the last 1144 bytes of 302 are zero.
    Bytes tail = ReadDisc(reader, 300 * S + 4990, 2 * S);
    // The read starts at byte 4990 of 5000: 10 bytes of data, then 6144 - 5000 = 1144 zeros up to
    // the end of the third sector.
    EXPECT_EQ(Slice(tail, 0, 10), Slice(test::ReadFile(disc.src + "/a"), 4990, 10));
    EXPECT_EQ(Slice(tail, 10, 1144), Bytes(1144, 0));
    // The 0-byte file's two sectors.
    EXPECT_EQ(ReadDisc(reader, 310 * S, 2 * S), Bytes(2 * S, 0));
}

TEST_F(DiscReaderTest, ReadsSpanningPiecesAndHolesMatchTheImage) {
    DiscReader reader(disc.registration, 1);
    EXPECT_EQ(ReadDisc(reader, 0, expected.size()), expected);
    EXPECT_EQ(ReadDisc(reader, 255 * S + 7, 50 * S), Slice(expected, 255 * S + 7, 50 * S));
    // Odd-sized reads, so that every boundary falls inside some read.
    for (uint64_t offset = 0; offset < expected.size(); offset += 3001)
        ASSERT_EQ(ReadDisc(reader, offset, 3001), Slice(expected, offset, std::min<uint64_t>(3001, expected.size() - offset)))
            << offset;
}

TEST_F(DiscReaderTest, ReadsStopAtTheEndOfTheDisc) {
    DiscReader reader(disc.registration);
    EXPECT_EQ(ReadDisc(reader, 399 * S + 2000, 1000), Slice(expected, 399 * S + 2000, 48));
    EXPECT_TRUE(ReadDisc(reader, 400 * S, 10).empty());
    // offset + length would wrap round to 4 here and look like a read inside the disc.
    EXPECT_TRUE(ReadDisc(reader, UINT64_MAX - 5, 10).empty());
}

TEST_F(DiscReaderTest, PiecesOfOneFileShareADescriptor) {
    DiscReader reader(disc.registration);
    std::vector<size_t> imageFiles;
    for (const DiscReader::Extent& extent : reader.Extents())
        if (!reader.PieceOf(extent).source)
            imageFiles.push_back(extent.file);
    ASSERT_EQ(imageFiles.size(), 4u);
    EXPECT_EQ(std::count(imageFiles.begin(), imageFiles.end(), imageFiles[0]), 4);
    // Extents are in sector order, so these two are the farthest apart, yet both lie in udfs.bin.
    EXPECT_EQ(reader.Open(reader.Extents().front()), reader.Open(reader.Extents().back()));  // sectors 16 and 399
}

TEST_F(DiscReaderTest, ConcurrentReadsWithAOneFileCacheAreRight) {
    DiscReader reader(disc.registration, 1);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (unsigned t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                // Steps of half a sector over the 400-sector disc: round 1 of thread 0 gives 7919
                // % 800 = 719, which is byte 736256. Reads near the end come back short, which is
                // why the slice takes got.size().
                uint64_t offset = ((round * 7919 + t * 104729) % 800) * S / 2;
                Bytes got = ReadDisc(reader, offset, 3 * S);
                if (got != Slice(expected, offset, got.size()))
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(DiscReaderTest, AMissingHostFileIsAnErrorNamingIt) {
    DiscReader reader(disc.registration);
    // Removed after the reader was made: the loss shows only when the sector is read, so a reader
    // that was constructed does not promise that its files are still there.
    std::filesystem::remove(disc.src + "/b");
    try {
        ReadDisc(reader, 303 * S, 10);
        FAIL();
    } catch (const MediaError& error) {
        EXPECT_EQ(error.GetKind(), MediaError::Kind::Io);
        EXPECT_NE(std::string(error.what()).find("'" + disc.src + "/b'"), std::string::npos) << error.what();
    }
    // Sectors of other files still read.
    EXPECT_EQ(ReadDisc(reader, 300 * S, 10), Slice(expected, 300 * S, 10));
}

TEST_F(DiscReaderTest, OverlappingOrOutsidePiecesAreRefused) {
    Registration overlapping = disc.registration;
    // Sector 302 is the last one of "a", so two pieces now claim it.
    overlapping.groups[1].pieces[1].firstSector = 302;
    EXPECT_THROW(DiscReader{overlapping}, MediaError);
    Registration outside = disc.registration;
    // Leaves the end anchor, sector 399, just outside a disc of sectors 0 to 398.
    outside.discSectors = 399;
    EXPECT_THROW(DiscReader{outside}, MediaError);
}

}  // namespace
}  // namespace vekmedia
