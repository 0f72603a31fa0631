/*
 * Checks the volume recognition sequence on its own, without a reader. One test pins the table of
 * sectors and identifiers, the other builds a descriptor for each entry of that table and compares
 * all 2048 bytes.
 */
#include "udf/volume_recognition.h"

#include <gtest/gtest.h>

#include <string>

#include "udf/record_bytes.h"

namespace {

using namespace record_bytes;

TEST(VolumeRecognitionSequence, IsBea01Nsr02Tea01InSectors16To18) {
    struct Expected {
        uint32_t sector;
        const char* identifier;
    };
    const Expected expected[] = {{16, "BEA01"}, {17, "NSR02"}, {18, "TEA01"}};
    // Must stop the test on a mismatch, because the loop below indexes both arrays by the expected
    // length.
    ASSERT_EQ(std::size(kVolumeRecognitionSequence), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(kVolumeRecognitionSequence[i].sector, expected[i].sector);
        EXPECT_EQ(std::string(kVolumeRecognitionSequence[i].standardIdentifier), expected[i].identifier);
    }
}

TEST(BuildVolumeStructureDescriptor, IsTypeZeroIdentifierVersionOneAndZeros) {
    for (const VolumeRecognitionEntry& entry : kVolumeRecognitionSequence) {
        SCOPED_TRACE(entry.standardIdentifier);
        VolumeStructureDescriptor descriptor;
        Scribble(descriptor);
        BuildVolumeStructureDescriptor(descriptor, entry.standardIdentifier);
        // Sector 16 begins 00 42 45 41 30 31 01; 2041 zero bytes follow.
        const Bytes expected = Image(2048, {{0, {0}}, {1, Ascii(entry.standardIdentifier)}, {6, {1}}});
        ExpectSameBytes(BytesOf(descriptor), expected);
    }
}

}  // namespace
