#include "udf/file_entry.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "entry/disk_image_exception.h"
#include "host_compat.h"
#include "maker/allocation.h"
#include "support/temp_tree.h"
#include "udf/file_identifier.h"

namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;
// The largest whole number of blocks below 2^30 bytes, as one extent.
constexpr uint32_t kLongestExtent = (1u << 30) - 2048;

HostPath FolderPath(const std::string& folder) {
    return HostPath(StringView(), folder.c_str(), StringView(), StringView());
}

uint32_t BlocksFor(uint64_t size) {
    return size == 0 ? 1 : static_cast<uint32_t>((size + 2047) / 2048);
}

std::vector<uint8_t> BytesOf(const void* data, std::size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(p, p + size);
}

// The tag of bytes: identifier 261, the location, CRC over crcLength bytes
// after the tag, checksum over the other 15 tag bytes.
void ExpectEntrySealed(const std::vector<uint8_t>& bytes, uint32_t location, uint16_t crcLength) {
    ASSERT_GE(bytes.size(), 16u + crcLength);
    EXPECT_EQ(bytes[0] | bytes[1] << 8, 261);
    EXPECT_EQ(bytes[2] | bytes[3] << 8, 2) << "descriptor version";
    EXPECT_EQ(bytes[6] | bytes[7] << 8, 1) << "serial number";
    EXPECT_EQ(bytes[10] | bytes[11] << 8, crcLength);
    EXPECT_EQ(static_cast<uint32_t>(bytes[12] | bytes[13] << 8 | bytes[14] << 16 | bytes[15] << 24), location);
    EXPECT_EQ(bytes[8] | bytes[9] << 8, DescriptorCrc(bytes.data() + 16, crcLength));
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i)
        sum += i == 4 ? 0 : bytes[i];
    EXPECT_EQ(bytes[4], sum % 256);
}

// An entry that needs no host file: the targets of identifiers in the tests
// of the directory rules.
class NamedNode : public FileEntryNode {
public:
    NamedNode(const std::string& name, bool directory, AllocationRecord* data)
        : FileEntryNode(HostPath(HostPath(), name.c_str()), data, 1), directory_(directory) {}
    bool IsDirectoryNode() const override { return directory_; }

private:
    bool directory_;
};

class FileEntryTest : public ::testing::Test {
protected:
    AllocationRecord* Record(uint32_t count, uint32_t start) {
        records_.push_back(std::make_unique<AllocationRecord>(count));
        records_.back()->SetStart(start);
        return records_.back().get();
    }
    HostPath InTree(const std::string& name) { return HostPath(FolderPath(tree_.Root()), name.c_str()); }

    TempTree tree_;
    std::vector<std::unique_ptr<AllocationRecord>> records_;
};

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
        try {
            node.ReadSourceAttributes(InTree(c.name));
            EXPECT_EQ(c.code, -1);
        } catch (const CDiskImageException& raised) {
            EXPECT_EQ(raised.Code, c.code);
            EXPECT_EQ(std::string(raised.Text.CStr()), tree_.Path(c.name)) << "the full source path";
        }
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

// An entry of one descriptor lives inside its record, one of several in a
// buffer of its own; moving between the two keeps the fixed part and the
// descriptors that stay, and a descriptor added is zero, also where an
// earlier one was given up.
TEST(FileEntryRecordTest, ChangingTheDescriptorCountKeepsWhatStaysAndAddsZeros) {
    FileEntryRecord record;
    record.Fields().uniqueId = 77;
    record.AllocationDescriptor(0).extentLength = 100;
    struct Step {
        uint32_t count;
        std::vector<uint32_t> lengths;  // of every descriptor after the step
    };
    // After each step to 3 descriptors, the second and third are set to 200 and 300.
    const Step steps[] = {
        {3, {100, 0, 0}}, {2, {100, 200}}, {3, {100, 200, 0}}, {1, {100}}, {234, {100, 0, 0}}, {1, {100}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.count);
        record.SetAllocationDescriptorCount(step.count);
        ASSERT_EQ(record.AllocationDescriptorCount(), step.count);
        ASSERT_EQ(record.Size(), 176 + 8 * step.count);
        const std::vector<uint8_t> bytes = BytesOf(record.Bytes(), record.Size());
        EXPECT_EQ(bytes[160], 77) << "Unique ID";
        for (std::size_t i = 0; i < step.lengths.size(); ++i) {
            EXPECT_EQ(record.AllocationDescriptor(static_cast<uint32_t>(i)).extentLength, step.lengths[i]) << i;
            EXPECT_EQ(bytes[176 + 8 * i] | bytes[177 + 8 * i] << 8, static_cast<int>(step.lengths[i])) << i;
        }
        if (step.count == 3) {
            record.AllocationDescriptor(1).extentLength = 200;
            record.AllocationDescriptor(2).extentLength = 300;
        }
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
        try {
            node.ReadSourceAttributes(InTree("vast.bin"));
            ADD_FAILURE() << "no exception";
        } catch (const CDiskImageException& raised) {
            EXPECT_EQ(raised.Code, 1);
            EXPECT_EQ(std::string(raised.Text.CStr()), tree_.Path("vast.bin"));
        }
    }
}

TEST_F(FileEntryTest, UniqueIdsComeFromOneCounterRootExcepted) {
    tree_.Folder("sub");
    FileNode first(Record(1, 0), 1);
    FileNode second(Record(1, 0), 1);
    DirectoryNode root(FolderPath(tree_.Root()), Record(0, 0), true);
    DirectoryNode sub(InTree("sub"), Record(0, 0), false);
    const uint64_t id = first.Record().Fields().uniqueId;
    EXPECT_GE(id, 16u) << "0 to 15 are kept for the root and special uses";
    EXPECT_EQ(second.Record().Fields().uniqueId, id + 1);
    EXPECT_EQ(root.Record().Fields().uniqueId, 0u);
    EXPECT_EQ(sub.Record().Fields().uniqueId, id + 2);
    EXPECT_EQ(NextUniqueId(), id + 3);
}

TEST_F(FileEntryTest, CreatingTheNodeOfAMissingFolderRaisesCodeZeroWithItsPath) {
    try {
        DirectoryNode node(InTree("gone"), Record(0, 0), false);
        FAIL() << "no exception";
    } catch (const CDiskImageException& raised) {
        EXPECT_EQ(raised.Code, 0);
        EXPECT_EQ(std::string(raised.Text.CStr()), tree_.Path("gone"));
    }
}

TEST_F(FileEntryTest, AnEmptyDirectoryIsEmbeddedWithItsParentEntry) {
    tree_.Folder("d");
    SetHostFileMode(tree_.Path("d").c_str(), 0777);
    AllocationRecord* data = Record(0, 12);
    DirectoryNode node(InTree("d"), data, false);
    node.SetEntryAllocation(Record(1, 11));
    node.AddIdentifier(new FileIdentifierRecord(&node, true));
    node.CompleteDirectory();

    const FileEntry& entry = node.Record().Fields();
    EXPECT_EQ(entry.icbTag.fileType, 4);
    EXPECT_EQ(entry.icbTag.flags, 0x233);
    EXPECT_EQ(entry.permissions, 0x14A5u);
    EXPECT_EQ(entry.informationLength, 40u);
    EXPECT_EQ(entry.lengthOfAllocationDescriptors, 40u);
    EXPECT_EQ(entry.logicalBlocksRecorded, 1u);
    EXPECT_TRUE(node.IsEmbedded());
    EXPECT_EQ(node.BlockCount(), 1u);
    EXPECT_EQ(data->Count(), 0u) << "the identifiers live in the entry's block";
    EXPECT_EQ(node.EntryWriteSize(), 176u);
    ExpectEntrySealed(BytesOf(node.PrepareEntry(), 176), 11, 160);
}

// Identifiers of 44 and 48 bytes (names of 5 and 6 bytes) after the 40-byte
// parent entry, to reach the totals of the embedding rule L + 176 <= 2048.
TEST_F(FileEntryTest, TheIdentifiersStayInTheEntryOnlyWhileTheyFitBesideIt) {
    struct Case {
        unsigned short44;
        unsigned short48;
        uint64_t length;
        bool embedded;
        uint32_t blocks;
    };
    const Case cases[] = {
        {34, 7, 1872, true, 1},
        {33, 8, 1876, false, 1},
        {90, 2, 4096, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<std::unique_ptr<NamedNode>> targets;
        AllocationRecord* data = Record(0, 50);
        DirectoryNode node(FolderPath(tree_.Root()), data, true);
        node.SetEntryAllocation(Record(1, 49));
        node.AddIdentifier(new FileIdentifierRecord(&node, true));
        for (unsigned i = 0; i < c.short44 + c.short48; ++i) {
            std::string name = std::to_string(10000 + i) + (i < c.short44 ? "" : "x");
            targets.push_back(std::make_unique<NamedNode>(name, false, Record(1, 0)));
            node.AddIdentifier(new FileIdentifierRecord(targets.back().get(), false));
        }
        node.CompleteDirectory();
        const FileEntry& entry = node.Record().Fields();
        EXPECT_EQ(entry.informationLength, c.length);
        EXPECT_EQ(node.IsEmbedded(), c.embedded);
        EXPECT_EQ(node.BlockCount(), c.blocks);
        EXPECT_EQ(entry.logicalBlocksRecorded, c.blocks);
        if (c.embedded) {
            EXPECT_EQ(entry.icbTag.flags & 3, 3);
            EXPECT_EQ(data->Count(), 0u);
        } else {
            EXPECT_EQ(entry.icbTag.flags, 0x230);
            EXPECT_EQ(data->Count(), c.blocks);
            EXPECT_EQ(entry.lengthOfAllocationDescriptors, 8u);
            EXPECT_EQ(node.EntryWriteSize(), 184u);
            std::vector<uint8_t> bytes = BytesOf(node.PrepareEntry(), 184);
            ExpectEntrySealed(bytes, 49, 168);
            EXPECT_EQ(node.Record().AllocationDescriptor(0).extentLength, c.length);
            EXPECT_EQ(node.Record().AllocationDescriptor(0).extentPosition, 50u);
        }
    }
}

TEST_F(FileEntryTest, ADirectoryThatMustNotEmbedGetsADataBlockOfItsOwn) {
    AllocationRecord* data = Record(0, 3);
    DirectoryNode node(FolderPath(tree_.Root()), data, true);
    node.SetEntryAllocation(Record(1, 2));
    node.AddIdentifier(new FileIdentifierRecord(&node, true));
    node.NeverEmbed();
    node.CompleteDirectory();
    EXPECT_FALSE(node.IsEmbedded());
    EXPECT_EQ(node.BlockCount(), 1u);
    EXPECT_EQ(data->Count(), 1u);
    EXPECT_EQ(node.Record().Fields().icbTag.flags, 0x230);
    EXPECT_EQ(node.EntryWriteSize(), 184u);
}

TEST_F(FileEntryTest, EachSubdirectoryAddsOneLink) {
    DirectoryNode node(FolderPath(tree_.Root()), Record(0, 0), true);
    node.AddIdentifier(new FileIdentifierRecord(&node, true));
    std::vector<std::unique_ptr<NamedNode>> children;
    for (const char* name : {"A", "x", "B", "y", "C"}) {
        children.push_back(std::make_unique<NamedNode>(name, std::islower(name[0]) == 0, Record(1, 0)));
        node.AddIdentifier(new FileIdentifierRecord(children.back().get(), false));
    }
    EXPECT_EQ(node.Record().Fields().fileLinkCount, 4) << "1 and one per subdirectory";
}

}  // namespace
