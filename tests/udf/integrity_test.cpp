/*
 * Checks the integrity descriptor that marks the volume as closed: the body is built over
 * scribbled memory, compared byte by byte after the tag, then sealed and checked again. A second
 * test uses values too large for narrower integers, to show that none is cut on its way to the
 * record.
 */
#include "udf/integrity.h"

#include <gtest/gtest.h>

#include "udf/record_bytes.h"

namespace {

using namespace record_bytes;

Timestamp RecordingTime() {
    Timestamp stamp{};
    // The low twelve bits 0xED4 are 3796, and 3796 - 4096 = -300 minutes, five hours west of UTC.
    stamp.typeAndTimezone = 0x1ED4;
    stamp.year = 2001;
    stamp.month = 9;
    stamp.day = 26;
    stamp.hour = 6;
    stamp.minute = 58;
    stamp.second = 12;
    return stamp;
}

TEST(BuildLogicalVolumeIntegrityDescriptor, ClosesTheVolume) {
    LogicalVolumeIntegrityDescriptor descriptor;
    Scribble(descriptor);
    BuildLogicalVolumeIntegrityDescriptor(descriptor, RecordingTime(), 18, 1000, 3, 1);
    const Bytes expected = Image(152, {
        {16, {0xD4, 0x1E, 0xD1, 0x07, 9, 26, 6, 58, 12, 0, 0, 0}},
        {28, U32(1)},               // close integrity descriptor
        {32, U32(0)}, {36, U32(0)},  // no next extent
        {40, U64(18)},              // unique ID
        {72, U32(1)},               // number of partitions
        {76, U32(64)},              // length of implementation use
        {80, U32(0)},               // free space
        {84, U32(742)},             // size: N - 258
        {88, RegidBytes(0, "*VEK DVD Emulation")},
        {120, U32(3)},              // number of files
        {124, U32(1)},              // number of directories
        {128, U16(0x0102)}, {130, U16(0x0102)}, {132, U16(0x0102)},
    });
    ExpectSameBytes(BytesOf(descriptor), expected, 16);
    Seal(descriptor, kIntegritySequenceLocation);
    // The record ends with its 64 bytes of implementation use, 88 + 64 = 152, so the CRC covers
    // 152 - 16 = 136 bytes.
    ExpectSealed(descriptor, 9, 96, 136);
}

TEST(BuildLogicalVolumeIntegrityDescriptor, KeepsAllSixtyFourBitsOfTheUniqueId) {
    LogicalVolumeIntegrityDescriptor descriptor;
    BuildLogicalVolumeIntegrityDescriptor(descriptor, RecordingTime(), 0x100000012ull, 4000000, 100000, 70000);
    // Cut to 32 bits, this unique ID would read as 0x12, the same 18 as in the test above.
    EXPECT_EQ(Slice(descriptor, 40, 8), U64(0x100000012ull));
    EXPECT_EQ(descriptor.sizeTable[0], 3999742u);
    // 4000000 - 258 = 3999742. The file and directory counts below both exceed 65535, so a 16-bit
    // store would show.
    EXPECT_EQ(descriptor.implementationUse.numberOfFiles, 100000u);
    EXPECT_EQ(descriptor.implementationUse.numberOfDirectories, 70000u);
}

}  // namespace
