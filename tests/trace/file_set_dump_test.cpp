/*
 * Checks the text dump of a file set descriptor, once as a whole and once for its last long_ad.
 * Each test has FillFileSetDescriptor fill the record, then compares what DumpText returns with
 * literal text, so a changed label, blank or line order fails.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "trace/dump_text.h"
#include "udf/file_set.h"

namespace {

// Indented by one blank, as the dump nests a structure under its label; both character sets must
// print exactly this.
const std::string kOstaCharspec = " charSetType: 0\n charSetInfo: OSTA Compressed Unicode\n";
// A long_ad left at zero still prints every line. The spelling of parititionReferenceNum is part
// of the expected output.
const std::string kZeroLongAd =
    " extLength: 0\n flags: 0x0\n extLocation: \n  logicalBlockNum: 0\n  parititionReferenceNum: 0\n"
    " impUse: 0 0 0 0 0 0 \n";

TEST(FileSetDump, FileSetDescriptor) {
    Timestamp stamp{};
    stamp.typeAndTimezone = 0x103C;
    stamp.year = 2024;
    stamp.month = 6;
    stamp.day = 1;
    stamp.hour = 12;
    FileSetDescriptor descriptor;
    // The 30 passed here comes out as block 32 in rootDirectoryICB, two further on.
    FillFileSetDescriptor(descriptor, 30, "Disc", stamp);
    // The descriptor is not sealed before the dump, and its tag is expected as zeros.
    EXPECT_EQ(DumpText(descriptor),
              "{File Set Descriptor}\n"
              "descTag:\n"
              " tagIdent: 0\n tagLocation: 0\n tagSerialNum: 0\n tagChecksum: 0\n descCRC: 0\n"
              " descCRCLength: 0\n descVersion: 0\n"
              "recordingDateAndTime: \n"
              " year: 2024\n month: 6\n day: 1\n hour: 12\n minute: 0\n second: 0\n centiseconds: 0\n"
              " hundredsOfMicroseconds: 0\n microseconds: 0\n typeAndTimezone: 4156\n"
              "interchangeLvl: 3\n"
              "maxInterchangeLvl: 3\n"
              "charSetList: 1\n"
              "maxCharSetList: 1\n"
              "fileSetNum: 0\n"
              "fileSetDescNum: 0\n"
              "logicalVolIdentCharSet: \n" + kOstaCharspec +
              "logicalVolIdent: Disc\n"
              "fileSetCharSet: \n" + kOstaCharspec +
              "fileSetIdent: Disc\n"
              "copyrightFileIdent: \n"
              "abstractFileIdent: \n"
              "rootDirectoryICB: \n"
              " extLength: 2048\n flags: 0x0\n extLocation: \n  logicalBlockNum: 32\n  parititionReferenceNum: 0\n"
              " impUse: 0 0 0 0 0 0 \n"
              "domainIdent: \n flags: 0x0\n ident: *OSTA UDF Compliant\n"
              " identSuffix: 0x2 0x1 0x3 0x0 0x0 0x0 0x0 0x0 \n"
              "nextExt: \n" + kZeroLongAd +
              "streamDirectoryICB: \n" + kZeroLongAd +
              "\n");
}

// The last long_ad shown is the one at byte 464, just before the reserved
// bytes; bytes that follow it are not part of the dump.
TEST(FileSetDump, StreamDirectoryIcbIsTheLongAdAt464) {
    FileSetDescriptor descriptor;
    FillFileSetDescriptor(descriptor, 30, "Disc", Timestamp{});
    // The top two bits print apart as flags: 0x40000000 | 6144 gives extLength 6144 and flags 0x1.
    descriptor.streamDirectoryIcb.extentLength = 0x40000000u | 6144;
    descriptor.streamDirectoryIcb.extentLocation.logicalBlockNumber = 77;
    // Nonzero filler would show up after impUse if the dump ran on into the reserved bytes.
    std::memset(descriptor.reserved, 0xEE, sizeof(descriptor.reserved));
    const std::string text = DumpText(descriptor);
    // The closing empty line in the searched text matters: it must directly follow the six impUse
    // bytes.
    EXPECT_NE(text.find("streamDirectoryICB: \n extLength: 6144\n flags: 0x1\n extLocation: \n"
                        "  logicalBlockNum: 77\n  parititionReferenceNum: 0\n impUse: 0 0 0 0 0 0 \n\n"),
              std::string::npos)
        << text;
}

}  // namespace
