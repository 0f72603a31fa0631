#include "maker/entry_node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "entry/disk_image_exception.h"
#include "host_compat.h"
#include "maker/node_fixture.h"

namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;
// The largest whole number of blocks below 2^30 bytes, as one extent.
constexpr uint32_t kLongestExtent = (1u << 30) - 2048;

uint32_t BlocksFor(uint64_t size) {
    return size == 0 ? 1 : static_cast<uint32_t>((size + 2047) / 2048);
}

// The code and text of the CDiskImageException a call raises; code -1 when it raises none.
struct Raised {
    int code = -1;
    std::string text;
};
Raised RaisedBy(const std::function<void()>& call) {
    try {
        call();
    } catch (const CDiskImageException& raised) {
        return {raised.Code, raised.Text.CStr()};
    }
    return {};
}

TEST_F(FileEntryTest, ReadSourceAttributesFillsTheEntryFromTheHostFile) {
    tree_.File("movie.vob", 5000);
    SetHostFileMode(tree_.Path("movie.vob").c_str(), 0644);
    tree_.SetTimes("movie.vob", 1001505492, 1001505000);
    FileNode node(Record(3, 229), 3);
    node.SetEntryAllocation(Record(1, 235));
    node.ReadSourceAttributes(InTree("movie.vob"));

    const FileEntry& entry = node.Record().Fields();
    EXPECT_EQ(entry.icbTag.fileType, 5);
    EXPECT_EQ(entry.icbTag.flags, 0x230);
    EXPECT_EQ(entry.icbTag.strategyType, 4);
    EXPECT_EQ(entry.icbTag.maximumNumberOfEntries, 1);
    EXPECT_EQ(entry.uid, 0xFFFFFFFFu);
    EXPECT_EQ(entry.gid, 0xFFFFFFFFu);
    EXPECT_EQ(entry.permissions, 0x1084u) << "read for all, nothing else";
    EXPECT_EQ(entry.fileLinkCount, 1);
    EXPECT_EQ(entry.informationLength, 5000u);
    EXPECT_EQ(entry.logicalBlocksRecorded, 3u);
    EXPECT_EQ(entry.checkpoint, 1u);
    EXPECT_EQ(entry.lengthOfAllocationDescriptors, 8u);
    Timestamp access, modification;
    MakeTimestamp(1001505492, access);
    MakeTimestamp(1001505000, modification);
    EXPECT_EQ(BytesOf(&entry.accessTime, 12), BytesOf(&access, 12));
    EXPECT_EQ(BytesOf(&entry.modificationTime, 12), BytesOf(&modification, 12));
    EXPECT_EQ(BytesOf(&entry.attributeTime, 12), BytesOf(&modification, 12));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry.implementationIdentifier.identifier)),
              "*VEK DVD Emulation");
    EXPECT_EQ(node.Path().Leaf().CStr(), std::string("movie.vob"));

    EXPECT_EQ(node.EntryWriteSize(), 184u);
    std::vector<uint8_t> bytes = BytesOf(node.PrepareEntry(), node.EntryWriteSize());
    ExpectEntrySealed(bytes, 235, 168);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 176, bytes.end()),
              (std::vector<uint8_t>{0x88, 0x13, 0, 0, 229, 0, 0, 0}))
        << "one short_ad: 5000 bytes at block 229";
}

TEST_F(FileEntryTest, ReadSourceAttributesRaisesForAFileItCannotExamineOrThatOutgrewItsBlocks) {
    struct Case {
        const char* name;
        int64_t size;  // -1: no such file
        uint32_t blocks;
        int code;      // -1: passes
    };
    const Case cases[] = {
        {"exact.bin", 4096, 2, -1},
        {"grown.bin", 4097, 2, 1},
        {"missing.bin", -1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.size >= 0)
            tree_.File(c.name, static_cast<std::size_t>(c.size));
        FileNode node(Record(c.blocks, 0), c.blocks);
        const Raised raised = RaisedBy([&] { node.ReadSourceAttributes(InTree(c.name)); });
        EXPECT_EQ(raised.code, c.code);
        if (c.code != -1) {
            EXPECT_EQ(raised.text, tree_.Path(c.name)) << "the full source path";
        }
    }
}

// A status the layout's maker took earlier stands for the host file: the
// entry is the one the file itself gives (the file is gone by then), and a
// status larger than the node's blocks is refused as a grown file is.
TEST_F(FileEntryTest, TakeSourceStatusFillsTheEntryAsTheHostFileWould) {
    tree_.File("movie.vob", 5000);
    SetHostFileMode(tree_.Path("movie.vob").c_str(), 0640);
    tree_.SetTimes("movie.vob", 1001505492, 1001505000);
    FileNode examined(Record(3, 229), 3);
    examined.SetEntryAllocation(Record(1, 235));
    examined.ReadSourceAttributes(InTree("movie.vob"));
    std::vector<uint8_t> expected = BytesOf(examined.Record().Bytes(), examined.Record().Size());
    // What the host reports of the file (on Windows, the mode its C run-time gives).
    HostFileStatus reported{};
    ASSERT_TRUE(QueryHostFile(tree_.Path("movie.vob").c_str(), reported));
    std::remove(tree_.Path("movie.vob").c_str());

    struct Case {
        const char* what;
        uint64_t size;
        int code;  // -1: passes
    };
    const Case cases[] = {
        {"as examined", 5000, -1},
        {"all of its blocks", 6144, -1},
        {"one byte more than its blocks", 6145, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileNode node(Record(3, 229), 3);
        node.SetEntryAllocation(Record(1, 235));
        node.SetSourcePath(InTree("movie.vob"));
        HostFileStatus status = reported;
        status.size = c.size;
        const Raised raised = RaisedBy([&] { node.TakeSourceStatus(status); });
        ASSERT_EQ(raised.code, c.code);
        if (c.code != -1) {
            EXPECT_EQ(raised.text, tree_.Path("movie.vob")) << "the full source path";
            continue;
        }
        EXPECT_EQ(node.Record().Fields().informationLength, c.size);
        if (c.size != 5000)
            continue;
        std::vector<uint8_t> taken = BytesOf(node.Record().Bytes(), node.Record().Size());
        // Every node has a unique ID of its own.
        constexpr std::size_t kUniqueId = offsetof(FileEntry, uniqueId);
        std::fill(taken.begin() + kUniqueId, taken.begin() + kUniqueId + 8, 0);
        std::fill(expected.begin() + kUniqueId, expected.begin() + kUniqueId + 8, 0);
        EXPECT_EQ(taken, expected);
    }
}

TEST_F(FileEntryTest, AZeroByteFileRecordsOneBlockAndAnEmptyExtent) {
    tree_.File("empty.txt", 0);
    FileNode node(Record(1, 40), 1);
    node.SetEntryAllocation(Record(1, 41));
    node.ReadSourceAttributes(InTree("empty.txt"));
    EXPECT_EQ(node.Record().Fields().informationLength, 0u);
    EXPECT_EQ(node.Record().Fields().logicalBlocksRecorded, 1u);
    EXPECT_EQ(node.Record().AllocationDescriptorCount(), 1u);
    EXPECT_EQ(node.Record().AllocationDescriptor(0).extentLength, 0u);
}

// A short_ad's length has 30 bits: from 2^30 bytes on, one run is described
// by several extents of 2^30 - 2048 bytes and a last one with the rest.
TEST_F(FileEntryTest, FilesOfAGibibyteOrMoreGetOneShortAdPerExtentOfTheirRun) {
    struct Case {
        uint64_t size;
        std::vector<uint32_t> extents;
    };
    const Case cases[] = {
        {kGiB - 1, {static_cast<uint32_t>(kGiB - 1)}},
        {kGiB, {kLongestExtent, 2048}},
        {2 * kGiB + 8193, {kLongestExtent, kLongestExtent, 8193 + 2 * 2048}},
        {uint64_t{kLongestExtent} * 3, {kLongestExtent, kLongestExtent, kLongestExtent}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        tree_.SparseFile("big.bin", c.size);
        const uint32_t blocks = BlocksFor(c.size);
        FileNode node(Record(blocks, 1000), blocks);
        node.SetEntryAllocation(Record(1, 7));
        node.ReadSourceAttributes(InTree("big.bin"));

        const uint32_t count = static_cast<uint32_t>(c.extents.size());
        const FileEntry& entry = node.Record().Fields();
        EXPECT_EQ(entry.informationLength, c.size) << "64-bit, never cut";
        EXPECT_EQ(entry.logicalBlocksRecorded, blocks);
        EXPECT_EQ(entry.lengthOfAllocationDescriptors, 8 * count);
        EXPECT_EQ(node.EntryWriteSize(), 176 + 8 * count);

        std::vector<uint8_t> bytes = BytesOf(node.PrepareEntry(), node.EntryWriteSize());
        ExpectEntrySealed(bytes, 7, static_cast<uint16_t>(160 + 8 * count));
        uint64_t covered = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const ShortAd& ad = node.Record().AllocationDescriptor(i);
            EXPECT_EQ(ad.extentLength, c.extents[i]) << "extent " << i;
            EXPECT_EQ(ad.extentPosition, 1000 + covered / 2048) << "extent " << i << " follows the one before";
            covered += ad.extentLength;
        }
        EXPECT_EQ(covered, c.size);
    }
}

// 234 short_ads fill the entry's block (176 + 234 x 8 = 2048 bytes); a run
// that would need more cannot be described without overrunning it.
TEST_F(FileEntryTest, AFileNeedingMoreExtentsThanTheEntryBlockHoldsIsRefused) {
    for (uint32_t extents : {234u, 235u}) {
        SCOPED_TRACE(extents);
        const uint64_t size = uint64_t{kLongestExtent} * extents;
#if defined(_WIN32)
        // Wine makes no file larger than the free room on the disc that holds
        // it, sparse or not.
        if (truncate(tree_.File("vast.bin", 0).c_str(), static_cast<int64_t>(size)) != 0)
            GTEST_SKIP() << "the host refuses a sparse file of " << size << " bytes";
#endif
        tree_.SparseFile("vast.bin", size);
        const uint32_t blocks = BlocksFor(size);
        FileNode node(Record(blocks, 0), blocks);
        node.SetEntryAllocation(Record(1, 1));
        if (extents == 234) {
            node.ReadSourceAttributes(InTree("vast.bin"));
            EXPECT_EQ(node.EntryWriteSize(), 2048u);
            continue;
        }
        const Raised raised = RaisedBy([&] { node.ReadSourceAttributes(InTree("vast.bin")); });
        EXPECT_EQ(raised.code, 1);
        EXPECT_EQ(raised.text, tree_.Path("vast.bin"));
    }
}

// The walk gives a file its folder's path and its name, not a path of its
// own: the node shows the same path, and a file that is gone is reported by
// its full path.
TEST_F(FileEntryTest, ANodeGivenItsFolderAndNameShowsTheFullPath) {
    tree_.File("sub/movie.vob", 5000);
    const HostPath folder(FolderPath(tree_.Root()), "sub");
    const std::string name = "movie.vob";
    FileNode node(Record(3, 229), 3);
    node.SetEntryAllocation(Record(1, 235));
    node.SetSourcePath(folder, name.c_str());
    EXPECT_EQ(std::string(node.Path().CStr()), tree_.Path("sub/movie.vob"));
    EXPECT_EQ(std::string(node.Path().Leaf().CStr()), "movie.vob");
    EXPECT_EQ(std::string(node.Name().CStr()), "movie.vob");
    node.ExamineSource();
    EXPECT_EQ(node.Record().Fields().informationLength, 5000u);

    const std::string gone = "gone.vob";
    FileNode missing(Record(1, 240), 1);
    missing.SetSourcePath(folder, gone.c_str());
    const Raised raised = RaisedBy([&] { missing.ExamineSource(); });
    EXPECT_EQ(raised.code, 0);
    EXPECT_EQ(raised.text, tree_.Path("sub/gone.vob"));
}

// Each entry is made afresh when it is written: an entry of several extents
// leaves nothing behind in the next one, which is written as if alone.
TEST_F(FileEntryTest, EntriesMadeInTurnKeepNothingOfEachOther) {
    tree_.File("small.bin", 5000);
    tree_.SparseFile("big.bin", 2 * kGiB + 8193);
    auto make = [&](const char* name, uint32_t dataStart, uint32_t entryBlock) {
        const uint64_t size = std::string(name) == "big.bin" ? 2 * kGiB + 8193 : 5000;
        auto node = std::make_unique<FileNode>(Record(BlocksFor(size), dataStart), BlocksFor(size));
        node->SetEntryAllocation(Record(1, entryBlock));
        node->ReadSourceAttributes(InTree(name));
        return node;
    };
    auto small = make("small.bin", 3000, 20);
    const std::vector<uint8_t> alone = BytesOf(small->PrepareEntry(), small->EntryWriteSize());
    auto big = make("big.bin", 4000, 21);
    auto again = make("small.bin", 3000, 20);
    const std::vector<uint8_t> bigBytes = BytesOf(big->PrepareEntry(), big->EntryWriteSize());
    EXPECT_EQ(bigBytes.size(), 176u + 3 * 8);
    std::vector<uint8_t> afterBig = BytesOf(again->PrepareEntry(), again->EntryWriteSize());
    // The unique IDs differ; the rest is the same entry.
    ASSERT_EQ(afterBig.size(), alone.size());
    std::copy(alone.begin() + 160, alone.begin() + 168, afterBig.begin() + 160);
    std::copy(alone.begin(), alone.begin() + 16, afterBig.begin());
    EXPECT_EQ(afterBig, alone);
    EXPECT_EQ(again->Record().AllocationDescriptorCount(), 1u);
}

}  // namespace
