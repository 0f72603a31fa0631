#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "trace/descriptor_dump.h"
#include "trace/dump_lines.h"
#include "trace/dump_text.h"
#include "udf/anchor.h"
#include "udf/constants.h"

namespace {

// A line is put together from pieces of any length: indent, label and value
// each from 0 to 40 characters.
TEST(DumpLines, AFieldLineHoldsEveryPieceWhateverItsLength) {
    const std::string text = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ";
    for (unsigned indentLength : {0u, 1u, 3u, 9u, 17u}) {
        const String indent(std::string(indentLength, ' ').c_str());
        for (unsigned length = 0; length <= 40; ++length) {
            SCOPED_TRACE(std::to_string(indentLength) + " " + std::to_string(length));
            const String value(text.substr(0, length).c_str());
            String out("before\n");
            AppendField(out, indent, "label: ", value);
            AppendNumber(out, indent, "n: ", 4294967295u, NumberFormat::Hex);
            EXPECT_EQ(std::string(out.CStr(), out.Length()),
                      "before\n" + std::string(indentLength, ' ') + "label: " + text.substr(0, length) + "\n" +
                          std::string(indentLength, ' ') + "n: 0xffffffff\n");
        }
    }
}

// The anchor at sector 256: its tag's CRC covers the two extents (16 sectors
// at 48 and at 64) and 480 zero bytes; CRC and checksum worked out apart from
// the library.
TEST(PrimitivesDump, TagOfTheFirstAnchor) {
    AnchorVolumeDescriptorPointer anchor;
    BuildAnchorVolumeDescriptorPointer(anchor);
    Seal(anchor, kFirstAnchorSector);
    EXPECT_EQ(DumpText(anchor.descriptorTag, " "),
              " tagIdent: 2\n"
              " tagLocation: 256\n"
              " tagSerialNum: 1\n"
              " tagChecksum: 142\n"
              " descCRC: 40952\n"
              " descCRCLength: 496\n"
              " descVersion: 2\n");
}

// u8 and u16 fields print as unsigned values, never negative.
TEST(PrimitivesDump, TagFieldsAtTheirLargest) {
    DescriptorTag tag{};
    tag.tagIdentifier = 0xFFFF;
    tag.descriptorVersion = 0x8000;
    tag.tagChecksum = 0xFF;
    tag.tagSerialNumber = 0xFFFE;
    tag.descriptorCrc = 0x8001;
    tag.descriptorCrcLength = 0xFFFF;
    tag.tagLocation = 0xFFFFFFFF;
    EXPECT_EQ(DumpText(tag),
              "tagIdent: 65535\n"
              "tagLocation: 4294967295\n"
              "tagSerialNum: 65534\n"
              "tagChecksum: 255\n"
              "descCRC: 32769\n"
              "descCRCLength: 65535\n"
              "descVersion: 32768\n");
}

TEST(PrimitivesDump, IcbTag) {
    IcbTag icb{};
    icb.priorRecordedNumberOfDirectEntries = 7;
    icb.strategyType = 4;
    icb.strategyParameter = 0xFFFF;
    icb.maximumNumberOfEntries = 1;
    icb.fileType = 5;
    icb.parentIcbLocation.logicalBlockNumber = 3000000000u;
    icb.parentIcbLocation.partitionReferenceNumber = 2;
    icb.flags = 0x230;
    EXPECT_EQ(DumpText(icb, "  "),
              "  fileType: 5\n"
              "  flags: 0x230\n"
              "  numEntries: 1\n"
              "  parentICBLocation.logicalBlockNum: 3000000000\n"
              "  parentICBLocation.partitionReferenceNum: 2\n"
              "  priorRecordedNumDirectEntries: 7\n"
              "  strategyParameter: 65535\n"
              "  strategyType: 4\n");
}

// Flags print in lower-case hex without padding.
TEST(PrimitivesDump, IcbTagFlagsInLowerCaseHex) {
    IcbTag icb{};
    icb.flags = 0xABC;
    EXPECT_NE(DumpText(icb).find("\nflags: 0xabc\n"), std::string::npos);
}

// One hour east of UTC: type 1 (local time) in the top nibble, +60 minutes as
// a 12-bit value, 0x103C = 4156.
TEST(PrimitivesDump, TimestampOneHourEast) {
    Timestamp stamp{};
    stamp.typeAndTimezone = 0x103C;
    stamp.year = 2024;
    stamp.month = 2;
    stamp.day = 29;
    stamp.hour = 23;
    stamp.minute = 59;
    stamp.second = 58;
    stamp.centiseconds = 99;
    stamp.hundredsOfMicroseconds = 98;
    stamp.microseconds = 97;
    EXPECT_EQ(DumpText(stamp),
              "year: 2024\n"
              "month: 2\n"
              "day: 29\n"
              "hour: 23\n"
              "minute: 59\n"
              "second: 58\n"
              "centiseconds: 99\n"
              "hundredsOfMicroseconds: 98\n"
              "microseconds: 97\n"
              "typeAndTimezone: 4156\n");
}

// West of UTC the time zone's 12 bits are negative; the whole u16 prints as
// an unsigned number: -300 minutes = 0xED4, with type 1: 0x1ED4 = 7892.
TEST(PrimitivesDump, TimestampWestOfUtcPrintsTheWholeFieldUnsigned) {
    Timestamp stamp{};
    stamp.typeAndTimezone = 0x1ED4;
    EXPECT_NE(DumpText(stamp).find("\ntypeAndTimezone: 7892\n"), std::string::npos);
}

TEST(PrimitivesDump, Charspec) {
    Charspec charspec;
    SetOstaCharspec(charspec);
    EXPECT_EQ(DumpText(charspec, " "),
              " charSetType: 0\n"
              " charSetInfo: OSTA Compressed Unicode\n");
}

// A text field filled to its last byte has no terminator: it stops at the end.
TEST(PrimitivesDump, CharspecInformationFillingTheWholeField) {
    Charspec charspec;
    charspec.characterSetType = 1;
    std::memset(charspec.characterSetInformation, 'x', sizeof(charspec.characterSetInformation));
    EXPECT_EQ(DumpText(charspec), "charSetType: 1\ncharSetInfo: " + std::string(63, 'x') + "\n");
}

TEST(PrimitivesDump, ExtentAd) {
    ExtentAd extent{};
    extent.extentLength = 32768;
    extent.extentLocation = 48;
    EXPECT_EQ(DumpText(extent, " "), " extLength: 32768\n extLocation: 48\n");
}

// The top two bits of the length are the extent type, shown apart.
TEST(PrimitivesDump, ShortAdSplitsLengthAndExtentType) {
    struct Case {
        uint32_t extentLength;
        const char* expected;
    };
    const Case cases[] = {
        {2048, "extLength: 2048\nflags: 0x0\nextPosition: 9\n"},
        {0x40000000u | 2048, "extLength: 2048\nflags: 0x1\nextPosition: 9\n"},
        {0xC0000000u | 0x3FFFF800u, "extLength: 1073739776\nflags: 0x3\nextPosition: 9\n"},
    };
    for (const Case& c : cases) {
        ShortAd ad{};
        ad.extentLength = c.extentLength;
        ad.extentPosition = 9;
        EXPECT_EQ(DumpText(ad), c.expected) << c.extentLength;
    }
}

// The recorded address nests one blank further in; the implementation use
// bytes are hex digits, each followed by a blank, on one line.
TEST(PrimitivesDump, LongAdWithZeroImplementationUse) {
    LongAd ad{};
    ad.extentLength = 0x80000000u | 2048;
    ad.extentLocation.logicalBlockNumber = 2;
    ad.extentLocation.partitionReferenceNumber = 0;
    EXPECT_EQ(DumpText(ad, " "),
              " extLength: 2048\n"
              " flags: 0x2\n"
              " extLocation: \n"
              "  logicalBlockNum: 2\n"
              "  parititionReferenceNum: 0\n"
              " impUse: 0 0 0 0 0 0 \n");
}

TEST(PrimitivesDump, LongAdImplementationUseInLowerCaseHex) {
    LongAd ad{};
    const uint8_t use[6] = {0xAB, 0x01, 0x00, 0xFF, 0x10, 0x0C};
    std::memcpy(ad.implementationUse, use, sizeof(use));
    EXPECT_NE(DumpText(ad).find("\nimpUse: ab 1 0 ff 10 c \n"), std::string::npos);
}

TEST(PrimitivesDump, LbAddr) {
    LbAddr address{};
    address.logicalBlockNumber = 4294967295u;
    address.partitionReferenceNumber = 65535;
    EXPECT_EQ(DumpText(address), "logicalBlockNum: 4294967295\nparititionReferenceNum: 65535\n");
}

TEST(PrimitivesDump, DomainIdentifier) {
    Regid regid;
    SetRegid(regid, kRegidFlagsNone, kDomainIdentifier, kDomainIdentifierSuffix);
    EXPECT_EQ(DumpText(regid, " "),
              " flags: 0x0\n"
              " ident: *OSTA UDF Compliant\n"
              " identSuffix: 0x2 0x1 0x3 0x0 0x0 0x0 0x0 0x0 \n");
}

// Flags and suffix bytes are upper-case hex; a 23-byte identifier with no
// terminator ends at the field's end, before the suffix.
TEST(PrimitivesDump, RegidInUpperCaseHexAndFullIdentifier) {
    Regid regid;
    const uint8_t suffix[8] = {0xAB, 0xCD, 0, 0, 0, 0, 0, 0xEF};
    SetRegid(regid, 0xFE, "ABCDEFGHIJKLMNOPQRSTUVW", suffix);
    EXPECT_EQ(DumpText(regid),
              "flags: 0xFE\n"
              "ident: ABCDEFGHIJKLMNOPQRSTUVW\n"
              "identSuffix: 0xAB 0xCD 0x0 0x0 0x0 0x0 0x0 0xEF \n");
}

}  // namespace
