/*
 * Checks the bytes of file identifiers: their characteristics, size, body, padding and tag. Each
 * test builds a Target with a chosen name, kind and entry block, puts a FileIdentifierNode on it,
 * and reads either the node's Record() or the bytes PrepareIdentifier returns for a given block.
 * Expected values are written out by hand or recomputed from the bytes, so the layout is not
 * checked against itself.
 */
#include "maker/identifier_node.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "maker/allocation.h"
#include "maker/entry_node.h"

namespace {

// A target whose name and kind the test chooses; no host file needed.
class Target : public FileEntryNode {
public:
    Target(const std::string& name, bool directory, uint32_t entryBlock)
        : FileEntryNode(HostPath(HostPath(), name.c_str()), &data_, 1), directory_(directory), entry_(1) {
        // The block set here is the one an identifier must name in its ICB; the tests look for it
        // at byte 24 of the record.
        entry_.SetStart(entryBlock);
        SetEntryAllocation(&entry_);
    }
    bool IsDirectoryNode() const override { return directory_; }

private:
    bool directory_;
    AllocationRecord data_{0};
    AllocationRecord entry_;
};

// Seals the identifier for location and copies out IdentifierSize() bytes, so that the checks work
// on their own copy.
std::vector<uint8_t> Written(FileIdentifierNode& identifier, uint32_t location) {
    const uint8_t* p = static_cast<const uint8_t*>(identifier.PrepareIdentifier(location));
    return std::vector<uint8_t>(p, p + identifier.IdentifierSize());
}

TEST(FileIdentifierTest, CharacteristicsMarkDirectoriesAndTheParentEntry) {
    Target directory("D", true, 5);
    Target file("f", false, 6);
    // 0x02 marks a directory and 0x08 the parent entry, so a directory named as parent gives 0x02
    // | 0x08 = 0x0A.
    EXPECT_EQ(FileIdentifierNode(&directory, true).Record().Descriptor().fileCharacteristics, 0x0A);
    EXPECT_EQ(FileIdentifierNode(&directory, false).Record().Descriptor().fileCharacteristics, 0x02);
    EXPECT_EQ(FileIdentifierNode(&file, false).Record().Descriptor().fileCharacteristics, 0x00);
}

// The node keeps only the identifier's length and makes its bytes when they
// are read: the size the directory counts is the size written.
TEST(FileIdentifierTest, TheSizeCountedIsTheSizeOfTheRecordMade) {
    // Covers ASCII, UTF-8 sequences of two, three and four bytes, names about and beyond the 255
    // that the one-byte L_FI can hold (254 characters and a compression ID make exactly 255), and
    // malformed UTF-8.
    const std::string names[] = {"a", "VIDEO_TS.IFO", "caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC",
                                 std::string(254, 'x'), std::string(300, 'y'), std::string(200, '\xC3') + "\xA9",
                                 "\xF0\x9F\x98\x80.txt", "bad\xFF"};
    for (const std::string& name : names) {
        for (const bool directory : {false, true}) {
            for (const bool parent : {false, true}) {
                Target target(name, directory, 9);
                FileIdentifierNode node(&target, parent);
                EXPECT_EQ(node.IdentifierSize(), node.Record().IdentifierSize()) << name.size() << " bytes";
                EXPECT_EQ(node.Characteristics(), node.Record().Descriptor().fileCharacteristics);
                // Written must come before the location check below, since it is what seals the
                // node for block 3.
                EXPECT_EQ(Written(node, 3).size(), node.IdentifierSize());
                // Sealed, it stays sealed when made again.
                EXPECT_EQ(node.Record().Descriptor().descriptorTag.tagLocation, 3u);
            }
        }
    }
}

TEST(FileIdentifierTest, PreparedIdentifierPointsAtItsTargetAndIsSealedForItsBlock) {
    Target target("VIDEO_TS.IFO", false, 235);
    FileIdentifierNode record(&target, false);
    const std::vector<uint8_t> bytes = Written(record, 234);
    ASSERT_EQ(bytes.size(), 52u) << "38 + 13, padded";
    const std::vector<uint8_t> expectedBody = {
        1, 0,                     // file version number
        0,                        // characteristics
        13,                       // L_FI: compression ID and 12 characters
        0, 8, 0, 0,               // ICB length 2048
        235, 0, 0, 0, 0, 0,       // the target's entry block, partition 0
        0, 0, 0, 0, 0, 0,         // implementation use
        0, 0,                     // length of implementation use
        8, 'V', 'I', 'D', 'E', 'O', '_', 'T', 'S', '.', 'I', 'F', 'O',
        0,                        // padding
    };
    // The first 16 bytes are the descriptor tag, checked field by field below.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 16, bytes.end()), expectedBody);
    EXPECT_EQ(bytes[0] | bytes[1] << 8, 257);
    EXPECT_EQ(bytes[2] | bytes[3] << 8, 2);
    EXPECT_EQ(bytes[6] | bytes[7] << 8, 1);
    EXPECT_EQ(bytes[10] | bytes[11] << 8, 52 - 16) << "CRC length";
    EXPECT_EQ(bytes[12] | bytes[13] << 8 | bytes[14] << 16 | bytes[15] << 24, 234) << "the block it starts in";
    // The CRC covers all that follows the tag, padding included: 52 - 16 = 36 bytes.
    EXPECT_EQ(bytes[8] | bytes[9] << 8, DescriptorCrc(bytes.data() + 16, 36));
    // Byte 4 holds the checksum itself, so the sum leaves it out.
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i)
        sum += i == 4 ? 0 : bytes[i];
    EXPECT_EQ(bytes[4], sum % 256);
}

TEST(FileIdentifierTest, TheParentEntryHasNoNameAndPointsAtItsTarget) {
    Target parent("anything", true, 77);
    FileIdentifierNode record(&parent, true);
    const std::vector<uint8_t> bytes = Written(record, 80);
    // With no name the fixed 38 bytes remain, rounded up to a multiple of 4: 40, which leaves
    // bytes 38 and 39 as padding.
    ASSERT_EQ(bytes.size(), 40u);
    EXPECT_EQ(bytes[19], 0) << "L_FI";
    EXPECT_EQ(bytes[24], 77);
    EXPECT_EQ(bytes[38], 0);
    EXPECT_EQ(bytes[39], 0);
}

}  // namespace
