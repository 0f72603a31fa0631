#include "maker/identifiers_ahead.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/list.h"
#include "maker/directory_node.h"
#include "maker/identifier_node.h"
#include "maker/node_fixture.h"
#include "udf/primitives.h"

namespace {

uint32_t TagLocation(const uint8_t* identifier) {
    return static_cast<uint32_t>(identifier[12] | identifier[13] << 8 | identifier[14] << 16 | identifier[15] << 24);
}

class IdentifiersAheadTest : public FileEntryTest {
protected:
    // A directory of count identifiers after its parent entry, all naming
    // one file: its entry block is entryBlock, its data run starts at dataBlock.
    DirectoryNode* Directory(unsigned count, const std::string& name, uint32_t entryBlock, uint32_t dataBlock) {
        targets_.push_back(std::make_unique<NamedNode>(name, false, Record(1, 0)));
        targets_.back()->SetEntryAllocation(Record(1, 30));
        auto* directory = new DirectoryNode(FolderPath(tree_.Root()), Record(0, dataBlock), false);
        directory->SetEntryAllocation(Record(1, entryBlock));
        directory->AddIdentifier(new FileIdentifierNode(directory, true));
        for (unsigned i = 0; i < count; ++i)
            directory->AddIdentifier(new FileIdentifierNode(targets_.back().get(), false));
        directory->CompleteDirectory();
        directories_.Append(directory);
        return directory;
    }

    std::vector<std::unique_ptr<NamedNode>> targets_;
    List<DirectoryNode> directories_;
};

// An embedded directory, one whose identifiers run on over three blocks
// (names of 5 bytes: 40 + 100 x 44 = 4440 bytes) and one with no entries but
// its parent: each comes in the list's order, every identifier sealed for the
// block it starts in, as its node gives it.
TEST_F(IdentifiersAheadTest, EachDirectoryComesInOrderItsIdentifiersSealedForTheirBlocks) {
    DirectoryNode* embedded = Directory(3, "short", 40, 0);
    DirectoryNode* wide = Directory(100, "fives", 41, 60);
    DirectoryNode* empty = Directory(0, "", 42, 0);
    ASSERT_TRUE(embedded->IsEmbedded());
    ASSERT_FALSE(wide->IsEmbedded());

    IdentifiersAhead ahead(directories_);
    for (DirectoryNode* directory : {embedded, wide, empty}) {
        SCOPED_TRACE(directory->EntryBlock());
        const std::vector<unsigned char> bytes = ahead.Next();
        EXPECT_EQ(bytes.size(), directory->Record().Fields().informationLength);
        uint32_t offset = directory->IsEmbedded() ? directory->EntryWriteSize() : 0;
        const uint32_t first = directory->IsEmbedded() ? directory->EntryBlock() : directory->DataStartBlock();
        std::size_t at = 0;
        List<FileIdentifierNode>& identifiers = directory->Identifiers();
        for (ListPosition it = identifiers.First(); it.IsValid(); it.Next()) {
            const FileIdentifierRecord& record = identifiers.ElementAt(it)->Record();
            const uint32_t size = record.IdentifierSize();
            ASSERT_LE(at + size, bytes.size());
            EXPECT_EQ(TagLocation(bytes.data() + at), first + offset / 2048) << "at byte " << offset;
            EXPECT_EQ(BytesOf(bytes.data() + at, size), BytesOf(record.Bytes(), size)) << "the node is sealed so";
            EXPECT_EQ(bytes[at + 8] | bytes[at + 9] << 8, DescriptorCrc(bytes.data() + at + 16, size - 16));
            at += size;
            offset += size;
        }
        EXPECT_EQ(at, bytes.size());
    }
}

// 60 directories of 4,000 identifiers of 48 bytes (11.5 MB): the thread
// stays about 8 MiB ahead of the caller, so the last directories are not made
// while the caller has taken only the first, and destroying it then stops
// the thread.
TEST_F(IdentifiersAheadTest, TheThreadStaysAFewMegabytesAheadAndStopsWhenDestroyed) {
    std::vector<DirectoryNode*> made;
    for (uint32_t d = 0; d < 60; ++d)
        made.push_back(Directory(4000, "sixsix", 100 + d, 1000 + d * 100));
    {
        IdentifiersAhead ahead(directories_);
        EXPECT_EQ(ahead.Next().size(), 40u + 4000u * 48u);
    }
    const auto sealed = [](DirectoryNode* directory) {
        List<FileIdentifierNode>& identifiers = directory->Identifiers();
        const uint8_t* bytes = static_cast<const uint8_t*>(identifiers.ElementAt(identifiers.Last())->Record().Bytes());
        return TagLocation(bytes) != 0;
    };
    EXPECT_TRUE(sealed(made.front()));
    EXPECT_FALSE(sealed(made.back())) << "more than 8 MiB ahead";
}

}  // namespace
