/*
 * Checks the file set descriptor in two stages. FillFileSetDescriptor first writes the fields
 * after the tag, which are compared with a byte image, then Seal adds the tag for a given block
 * and ExpectSealed verifies it. The first block F passed to the fill also fixes the root
 * directory's address, so the tests use the same F for both calls.
 */
#include "udf/file_set.h"

#include <gtest/gtest.h>

#include <string>

#include "udf/record_bytes.h"

namespace {

using namespace record_bytes;

Timestamp RecordingTime() {
    Timestamp stamp{};
    stamp.typeAndTimezone = 0x1000;
    stamp.year = 2001;
    stamp.month = 9;
    stamp.day = 26;
    stamp.hour = 11;
    stamp.minute = 58;
    stamp.second = 13;
    return stamp;
}

const Bytes kDomain = RegidBytes(0, "*OSTA UDF Compliant", {0x02, 0x01, 0x03, 0, 0, 0, 0, 0});

TEST(FillFileSetDescriptor, FillsEveryFieldOfTheTable) {
    FileSetDescriptor descriptor;
    Scribble(descriptor);
    FillFileSetDescriptor(descriptor, 0, "MY_DISC_2001", RecordingTime());
    const Bytes expected = Image(512, {
        {16, {0x00, 0x10, 0xD1, 0x07, 9, 26, 11, 58, 13, 0, 0, 0}},
        {28, U16(3)}, {30, U16(3)},   // interchange level, maximum
        {32, U32(1)}, {36, U32(1)},   // character set list, maximum
        {40, U32(0)}, {44, U32(0)},   // file set number, file set descriptor number
        {48, Cs0()},
        {112, DString8(128, "MY_DISC_2001")},
        {240, Cs0()},
        {304, DString8(32, "MY_DISC_2001")},
        {336, DString8(32, "")},      // copyright file identifier
        {368, DString8(32, "")},      // abstract file identifier
        {400, U32(2048)}, {404, U32(2)}, {408, U16(0)},  // root directory ICB: block F + 2
        {416, kDomain},
    });
    // The comparison starts at byte 16 because the tag is written later by Seal. The CRC length
    // 496 is 512 - 16, the whole record after its tag.
    ExpectSameBytes(BytesOf(descriptor), expected, 16);
    Seal(descriptor, 0);
    ExpectSealed(descriptor, 256, 0, 496);
}

TEST(FillFileSetDescriptor, RootDirectoryFollowsTheTerminatingDescriptor) {
    FileSetDescriptor descriptor;
    FillFileSetDescriptor(descriptor, 232, "X", RecordingTime());
    // With F = 232 the root directory lies at 232 + 2 = 234, leaving block 233 for the terminating
    // descriptor.
    EXPECT_EQ(descriptor.rootDirectoryIcb.extentLocation.logicalBlockNumber, 234u);
    EXPECT_EQ(descriptor.rootDirectoryIcb.extentLength, 2048u);
    Seal(descriptor, 232);
    ExpectSealed(descriptor, 256, 232, 496);
}

TEST(FillFileSetDescriptor, A31ByteNameLeavesOnlyTheFileSetIdentifierEmpty) {
    // 31 characters need 33 bytes with the compression ID and the length byte, one more than the
    // 32-byte field has.
    const std::string name(31, 'N');
    FileSetDescriptor descriptor;
    FillFileSetDescriptor(descriptor, 0, name.c_str(), RecordingTime());
    EXPECT_EQ(BytesOf(descriptor.fileSetIdentifier), DString8(32, ""));
    EXPECT_EQ(BytesOf(descriptor.logicalVolumeIdentifier), DString8(128, name));
}

}  // namespace
