/*
 * Checks the size, fields and bytes of UDF file identifier records. The constructor takes the name
 * and the directory and parent flags, which settle length, size and characteristics; the location
 * and entry block arrive only with PrepareIdentifier, so tests of those bytes go through Written.
 */
#include "udf/file_identifier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> Written(FileIdentifierRecord& record, uint32_t location, uint32_t entryBlock) {
    const uint8_t* p = static_cast<const uint8_t*>(record.PrepareIdentifier(location, entryBlock));
    return std::vector<uint8_t>(p, p + record.IdentifierSize());
}

TEST(FileIdentifierTest, SizeIsTheFixedPartAndTheNamePaddedToFourBytes) {
    struct Case {
        std::string name;
        bool parent;
        uint8_t lengthOfFileIdentifier;
        uint32_t size;
    };
    // The size is 38 fixed bytes plus the identifier, rounded up to a multiple of 4. "ABCDE" takes
    // 6 bytes with its compression ID, and 38 + 6 = 44 needs no padding; "ABCDEF" gives 45, padded
    // to 48.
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
        // A parent record is handed a name on purpose: its identifier length must still be 0.
        FileIdentifierRecord record(c.parent ? "self" : c.name.c_str(), false, c.parent);
        EXPECT_EQ(record.Descriptor().lengthOfFileIdentifier, c.lengthOfFileIdentifier);
        EXPECT_EQ(record.IdentifierSize(), c.size);
    }
}

// The record knows nothing of its target but what it is given: whether it is
// a directory, and, when sealed, its entry block.
TEST(FileIdentifierTest, CharacteristicsAndIcbComeFromWhatTheRecordIsGiven) {
    struct Case {
        bool directory;
        bool parent;
        uint8_t characteristics;
        uint32_t entryBlock;
    };
    const Case cases[] = {
        {false, false, 0x00, 300},
        {true, false, 0x02, 0x01020304},
        {true, true, 0x0A, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entryBlock);
        FileIdentifierRecord record("name", c.directory, c.parent);
        EXPECT_EQ(record.Descriptor().fileCharacteristics, c.characteristics);
        const std::vector<uint8_t> bytes = Written(record, 5, c.entryBlock);
        EXPECT_EQ(bytes[18], c.characteristics);
        // The block number is stored low byte first. 0x01020304 has four different bytes, so a
        // swapped order shows.
        EXPECT_EQ(static_cast<uint32_t>(bytes[24] | bytes[25] << 8 | bytes[26] << 16 | bytes[27] << 24), c.entryBlock);
        EXPECT_EQ(bytes[12] | bytes[13] << 8 | bytes[14] << 16 | bytes[15] << 24, 5) << "the block it starts in";
    }
}

TEST(FileIdentifierTest, ThePaddingOfALongNameNeverCarriesTheHoldersLengthByte) {
    const std::string name(252, 'z');
    FileIdentifierRecord record(name.c_str(), false, false);
    const std::vector<uint8_t> bytes = Written(record, 0, 1);
    // Stops the test before the index below could run past the end. 252 characters and the
    // compression ID make 253 bytes, and 38 + 253 = 291 leaves one padding byte, at index 291.
    ASSERT_EQ(bytes.size(), 292u);
    EXPECT_EQ(bytes[38 + 253], 0) << "padding is zero";
}

// Names arrive as UTF-8: characters up to U+00FF take one byte under
// compression ID 8, others two bytes under ID 16.
TEST(FileIdentifierTest, NamesAreStoredInTheirDiscEncoding) {
    struct Case {
        std::string name;
        std::vector<uint8_t> identifier;
    };
    // Two-byte characters are stored high byte first: U+03B1 becomes 03 B1. The byte FF can't
    // occur in UTF-8, and the record keeps it as a single byte under ID 8.
    const Case cases[] = {
        {"\xC3\xA9.txt", {8, 0xE9, '.', 't', 'x', 't'}},
        {"\xCE\xB1\xCE\xB2", {16, 0x03, 0xB1, 0x03, 0xB2}},
        {"bad\xFF", {8, 'b', 'a', 'd', 0xFF}},
    };
    for (const Case& c : cases) {
        FileIdentifierRecord record(c.name.c_str(), false, false);
        const std::vector<uint8_t> bytes = Written(record, 3, 3);
        EXPECT_EQ(record.Descriptor().lengthOfFileIdentifier, c.identifier.size());
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 38, bytes.begin() + 38 + c.identifier.size()), c.identifier);
        const uint8_t* identifier = record.FileIdentifier();
        EXPECT_EQ(std::vector<uint8_t>(identifier, identifier + c.identifier.size()), c.identifier);
    }
}

}  // namespace
