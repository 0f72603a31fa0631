#include "udf/anchor.h"

#include <gtest/gtest.h>

#include "udf/record_bytes.h"

namespace {

using namespace record_bytes;

TEST(BuildAnchorVolumeDescriptorPointer, PointsToBothSequencesOf16Sectors) {
    AnchorVolumeDescriptorPointer anchor;
    Scribble(anchor);
    BuildAnchorVolumeDescriptorPointer(anchor);
    const Bytes expected = Image(512, {
        {16, U32(32768)}, {20, U32(48)},  // main sequence
        {24, U32(32768)}, {28, U32(64)},  // reserve sequence
    });
    ExpectSameBytes(BytesOf(anchor), expected);
}

TEST(BuildAnchorVolumeDescriptorPointer, OneRecordSealedForSector256AndTheLastSector) {
    AnchorVolumeDescriptorPointer anchor;
    BuildAnchorVolumeDescriptorPointer(anchor);
    const Bytes body = Slice(anchor, 16, 496);

    // Tags as an independent CRC-16/XMODEM gives them: the CRC covers only
    // the body, so the two anchors differ in location and checksum alone.
    Seal(anchor, 256);
    ExpectSameBytes(Slice(anchor, 0, 16),
                    {0x02, 0x00, 0x02, 0x00, 0x8E, 0x00, 0x01, 0x00, 0xF8, 0x9F, 0xF0, 0x01, 0x00, 0x01, 0x00, 0x00});
    Seal(anchor, 999);
    ExpectSameBytes(Slice(anchor, 0, 16),
                    {0x02, 0x00, 0x02, 0x00, 0x77, 0x00, 0x01, 0x00, 0xF8, 0x9F, 0xF0, 0x01, 0xE7, 0x03, 0x00, 0x00});
    EXPECT_EQ(Slice(anchor, 16, 496), body);
}

}  // namespace
