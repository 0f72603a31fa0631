#include "udf/file_identifier.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "maker/allocation.h"
#include "udf/file_entry.h"

namespace {

// A target whose name and kind the test chooses; no host file needed.
class Target : public FileEntryNode {
public:
    Target(const std::string& name, bool directory, uint32_t entryBlock)
        : FileEntryNode(HostPath(HostPath(), name.c_str()), &data_, 1), directory_(directory), entry_(1) {
        entry_.SetStart(entryBlock);
        SetEntryAllocation(&entry_);
    }
    bool IsDirectoryNode() const override { return directory_; }

private:
    bool directory_;
    AllocationRecord data_{0};
    AllocationRecord entry_;
};

std::vector<uint8_t> Written(FileIdentifierRecord& record, uint32_t location) {
    const uint8_t* p = static_cast<const uint8_t*>(record.PrepareIdentifier(location));
    return std::vector<uint8_t>(p, p + record.IdentifierSize());
}

TEST(FileIdentifierTest, SizeIsTheFixedPartAndTheNamePaddedToFourBytes) {
    struct Case {
        std::string name;
        bool parent;
        uint8_t lengthOfFileIdentifier;
        uint32_t size;
    };
    const Case cases[] = {
        {"", true, 0, 40},
        {"ABCDE", false, 6, 44},
        {"ABCDEF", false, 7, 48},
        {std::string(253, 'n'), false, 254, 292},
        // Too long for the holder: the name stays the empty d-string.
        {std::string(254, 'n'), false, 1, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.size());
        Target target(c.parent ? "self" : c.name, false, 9);
        FileIdentifierRecord record(&target, c.parent);
        EXPECT_EQ(record.Descriptor().lengthOfFileIdentifier, c.lengthOfFileIdentifier);
        EXPECT_EQ(record.IdentifierSize(), c.size);
    }
}

TEST(FileIdentifierTest, CharacteristicsMarkDirectoriesAndTheParentEntry) {
    Target directory("D", true, 5);
    Target file("f", false, 6);
    EXPECT_EQ(FileIdentifierRecord(&directory, true).Descriptor().fileCharacteristics, 0x0A);
    EXPECT_EQ(FileIdentifierRecord(&directory, false).Descriptor().fileCharacteristics, 0x02);
    EXPECT_EQ(FileIdentifierRecord(&file, false).Descriptor().fileCharacteristics, 0x00);
}

TEST(FileIdentifierTest, PreparedIdentifierPointsAtItsTargetAndIsSealedForItsBlock) {
    Target target("VIDEO_TS.IFO", false, 235);
    FileIdentifierRecord record(&target, false);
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
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 16, bytes.end()), expectedBody);
    EXPECT_EQ(bytes[0] | bytes[1] << 8, 257);
    EXPECT_EQ(bytes[2] | bytes[3] << 8, 2);
    EXPECT_EQ(bytes[6] | bytes[7] << 8, 1);
    EXPECT_EQ(bytes[10] | bytes[11] << 8, 52 - 16) << "CRC length";
    EXPECT_EQ(bytes[12] | bytes[13] << 8 | bytes[14] << 16 | bytes[15] << 24, 234) << "the block it starts in";
    EXPECT_EQ(bytes[8] | bytes[9] << 8, DescriptorCrc(bytes.data() + 16, 36));
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i)
        sum += i == 4 ? 0 : bytes[i];
    EXPECT_EQ(bytes[4], sum % 256);
}

TEST(FileIdentifierTest, ThePaddingOfALongNameNeverCarriesTheHoldersLengthByte) {
    Target target(std::string(252, 'z'), false, 1);
    FileIdentifierRecord record(&target, false);
    const std::vector<uint8_t> bytes = Written(record, 0);
    ASSERT_EQ(bytes.size(), 292u);
    EXPECT_EQ(bytes[38 + 253], 0) << "padding is zero";
}

TEST(FileIdentifierTest, TheParentEntryHasNoNameAndPointsAtItsTarget) {
    Target parent("anything", true, 77);
    FileIdentifierRecord record(&parent, true);
    const std::vector<uint8_t> bytes = Written(record, 80);
    ASSERT_EQ(bytes.size(), 40u);
    EXPECT_EQ(bytes[19], 0) << "L_FI";
    EXPECT_EQ(bytes[24], 77);
    EXPECT_EQ(bytes[38], 0);
    EXPECT_EQ(bytes[39], 0);
}

// Names arrive as UTF-8: characters up to U+00FF take one byte under
// compression ID 8, others two bytes under ID 16.
TEST(FileIdentifierTest, NamesAreStoredInTheirDiscEncoding) {
    struct Case {
        std::string name;
        std::vector<uint8_t> identifier;
    };
    const Case cases[] = {
        {"\xC3\xA9.txt", {8, 0xE9, '.', 't', 'x', 't'}},
        {"\xCE\xB1\xCE\xB2", {16, 0x03, 0xB1, 0x03, 0xB2}},
        {"bad\xFF", {8, 'b', 'a', 'd', 0xFF}},
    };
    for (const Case& c : cases) {
        Target target(c.name, false, 3);
        FileIdentifierRecord record(&target, false);
        const std::vector<uint8_t> bytes = Written(record, 3);
        EXPECT_EQ(record.Descriptor().lengthOfFileIdentifier, c.identifier.size());
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 38, bytes.begin() + 38 + c.identifier.size()), c.identifier);
        const uint8_t* identifier = record.FileIdentifier();
        EXPECT_EQ(std::vector<uint8_t>(identifier, identifier + c.identifier.size()), c.identifier);
    }
}

}  // namespace
