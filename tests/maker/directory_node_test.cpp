#include "maker/directory_node.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "entry/disk_image_exception.h"
#include "host_compat.h"
#include "maker/entry_node.h"
#include "maker/identifier_node.h"
#include "maker/node_fixture.h"

namespace {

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
    node.AddIdentifier(new FileIdentifierNode(&node, true));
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
        node.AddIdentifier(new FileIdentifierNode(&node, true));
        for (unsigned i = 0; i < c.short44 + c.short48; ++i) {
            std::string name = std::to_string(10000 + i) + (i < c.short44 ? "" : "x");
            targets.push_back(std::make_unique<NamedNode>(name, false, Record(1, 0)));
            node.AddIdentifier(new FileIdentifierNode(targets.back().get(), false));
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
    node.AddIdentifier(new FileIdentifierNode(&node, true));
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
    node.AddIdentifier(new FileIdentifierNode(&node, true));
    std::vector<std::unique_ptr<NamedNode>> children;
    for (const char* name : {"A", "x", "B", "y", "C"}) {
        children.push_back(std::make_unique<NamedNode>(name, std::islower(name[0]) == 0, Record(1, 0)));
        node.AddIdentifier(new FileIdentifierNode(children.back().get(), false));
    }
    EXPECT_EQ(node.Record().Fields().fileLinkCount, 4) << "1 and one per subdirectory";
}

}  // namespace
