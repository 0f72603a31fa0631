/*
 * Builds an anchor descriptor, seals it for a sector and compares its text dump. Building comes
 * first and Seal second, because the sealed tag describes the finished contents and the sector
 * they go to.
 */
#include <gtest/gtest.h>

#include "trace/dump_text.h"
#include "udf/anchor.h"

namespace {

TEST(AnchorDump, FirstAnchor) {
    AnchorVolumeDescriptorPointer anchor;
    BuildAnchorVolumeDescriptorPointer(anchor);
    Seal(anchor, kFirstAnchorSector);
    // Each extent is 32768 bytes, 16 sectors of 2048, so the one at sector 48 ends where the one
    // at 64 begins.
    EXPECT_EQ(DumpText(anchor),
              "{Anchor Volume Descriptor Pointer}\n"
              "descTag:\n"
              " tagIdent: 2\n"
              " tagLocation: 256\n"
              " tagSerialNum: 1\n"
              " tagChecksum: 142\n"
              " descCRC: 40952\n"
              " descCRCLength: 496\n"
              " descVersion: 2\n"
              "mainVolDescSeqExt:\n"
              " extLength: 32768\n"
              " extLocation: 48\n"
              "reserveVolDescSeqExt:\n"
              " extLength: 32768\n"
              " extLocation: 64\n"
              "\n");
}

// The same record sealed again for the last sector is dumped as it is then.
TEST(AnchorDump, AnchorSealedForTheLastSector) {
    AnchorVolumeDescriptorPointer anchor;
    BuildAnchorVolumeDescriptorPointer(anchor);
    Seal(anchor, kFirstAnchorSector);
    // Only the tag changes, so the CRC of the contents stays 40952. The checksum sums the tag's
    // bytes modulo 256: location 256 adds 1 and location 1000 adds 3 + 232 = 235, which turns 142
    // into 120.
    Seal(anchor, 1000);
    const std::string text = DumpText(anchor);
    EXPECT_NE(text.find("\n tagLocation: 1000\n tagSerialNum: 1\n tagChecksum: 120\n descCRC: 40952\n"),
              std::string::npos)
        << text;
}

}  // namespace
