/*
 * Pins the text DumpText gives for six kinds of UDF volume descriptor. A Build function fills a
 * record, DumpText prints it, and the result is compared with a literal in which blanks and line
 * ends count; the test of volume names searches the text instead. The terminating descriptor alone
 * is sealed before its dump, so the other full dumps expect a tag of zeros.
 */
#include <gtest/gtest.h>

#include <string>

#include "trace/dump_text.h"
#include "udf/volume_descriptors.h"

namespace {

// Blocks that recur in the expected texts.
const std::string kZeroTag =
    " tagIdent: 0\n tagLocation: 0\n tagSerialNum: 0\n tagChecksum: 0\n descCRC: 0\n descCRCLength: 0\n"
    " descVersion: 0\n";
// The leading blank marks fields nested one level down. The implementation use descriptor prints
// its charspec a level deeper, with two blanks, so that test spells the lines out.
const std::string kOstaCharspec = " charSetType: 0\n charSetInfo: OSTA Compressed Unicode\n";
const std::string kZeroSuffix = "0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0 \n";
// Has to stay below kZeroSuffix: strings at namespace scope in one file are initialized in the
// order they are defined.
const std::string kImplementationRegid = " flags: 0x0\n ident: *VEK DVD Emulation\n identSuffix: " + kZeroSuffix;

// The empty braces zero the fields not assigned here, and kSomeTime expects those zeros. 0x103C is
// 4096 + 60, printed in decimal as 4156. A value changed here must change in kSomeTime too.
Timestamp SomeTime() {
    Timestamp stamp{};
    stamp.typeAndTimezone = 0x103C;
    stamp.year = 2023;
    stamp.month = 12;
    stamp.day = 31;
    stamp.hour = 5;
    stamp.minute = 36;
    stamp.second = 7;
    return stamp;
}

const std::string kSomeTime =
    " year: 2023\n month: 12\n day: 31\n hour: 5\n minute: 36\n second: 7\n centiseconds: 0\n"
    " hundredsOfMicroseconds: 0\n microseconds: 0\n typeAndTimezone: 4156\n";

// 26 letters and 4 digits, the longest one-byte-per-character name that fits: the 32-byte d-string
// spends one byte on the compression ID and one on the length. One more digit, and
// VolumeIdentifierBackAsUtf8 expects an empty name.
const char kThirtyCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";

TEST(VolumeDescriptorsDump, PrimaryVolumeDescriptor) {
    PrimaryVolumeDescriptor descriptor;
    BuildPrimaryVolumeDescriptor(descriptor, kThirtyCharacters, "6590F0A3________Set", SomeTime());
    EXPECT_EQ(DumpText(descriptor),
              "{Primary Volume Descriptor}\n"
              "descTag:\n" + kZeroTag +
              "volDescSeqNum: 0\n"
              "primaryVolDescNum: 0\n"
              "volIdent: ABCDEFGHIJKLMNOPQRSTUVWXYZ0123\n"
              "volSeqNum: 1\n"
              "maxVolSeqNum: 1\n"
              "interchangeLvl: 2\n"
              "maxInterchangeLvl: 2\n"
              "charSetList: 1\n"
              "maxCharSetList: 1\n"
              "volSetIdent: 6590F0A3________Set\n"
              "descCharSet: \n" + kOstaCharspec +
              "explanatoryCharSet: \n" + kOstaCharspec +
              "volAbstract: \n extLength: 0\n extLocation: 0\n"
              "volCopyright: \n extLength: 0\n extLocation: 0\n"
              "appIdent: \n flags: 0x0\n ident: \n identSuffix: " + kZeroSuffix +
              "recordingDateAndTime: \n" + kSomeTime +
              "impIdent: \n" + kImplementationRegid +
              "predecessorVolDescSeqLocation: 0\n"
              "flags: 0x0\n"
              "\n");
}

// d-strings print as UTF-8 text again, whichever compression ID stored them;
// one that did not fit is empty, and nothing follows its label.
TEST(VolumeDescriptorsDump, VolumeIdentifierBackAsUtf8) {
    struct Case {
        const char* name;
        const char* shown;
    };
    const Case cases[] = {
        {"Ferien", "Ferien"},
        {"Caf\xC3\xA9", "Caf\xC3\xA9"},                                     // compression ID 8, one byte E9
        {"\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1", "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1"},  // ID 16
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ01234", ""},                                // 31 bytes: no room
    };
    for (const Case& c : cases) {
        PrimaryVolumeDescriptor descriptor;
        BuildPrimaryVolumeDescriptor(descriptor, c.name, "", SomeTime());
        const std::string text = DumpText(descriptor);
        // Matching from the line end before the label up to the next label pins the whole value.
        // For the 31-byte name, a text cut to 30 characters would fail as surely as the full one.
        EXPECT_NE(text.find("\nvolIdent: " + std::string(c.shown) + "\nvolSeqNum: "), std::string::npos) << c.name;
        EXPECT_NE(text.find("\nvolSetIdent: \n"), std::string::npos);
    }
}

TEST(VolumeDescriptorsDump, ImplementationUseVolumeDescriptor) {
    ImplementationUseVolumeDescriptor descriptor;
    BuildImplementationUseVolumeDescriptor(descriptor, "Disc");
    EXPECT_EQ(DumpText(descriptor),
              "{Implementation Use Volume Descriptor}\n"
              "descTag:\n" + kZeroTag +
              "volDescSeqNum: 1\n"
              "impIdent:\n flags: 0x2\n ident: *UDF LV Info\n identSuffix: 0x2 0x1 0x0 0x0 0x0 0x0 0x0 0x0 \n"
              "impUse:\n"
              " lviCharset: \n  charSetType: 0\n  charSetInfo: OSTA Compressed Unicode\n"
              " logicalVolumeIdentifier: Disc\n"
              " lvInfo1: \n"
              " lvInfo2: \n"
              " lvInfo3: \n"
              " implementationID: \n  flags: 0x0\n  ident: *VEK DVD Emulation\n  identSuffix: " + kZeroSuffix +
              "\n");
}

TEST(VolumeDescriptorsDump, PartitionDescriptor) {
    PartitionDescriptor descriptor;
    // The argument is the sector count of the whole disc. The partition starts at 257, after the
    // anchor in sector 256, and leaves the last sector free for the second anchor: 2295104 - 257 -
    // 1 = 2294846.
    BuildPartitionDescriptor(descriptor, 2295104);
    EXPECT_EQ(DumpText(descriptor),
              "{Partition Descriptor}\n"
              "descTag:\n" + kZeroTag +
              "volDescSeqNum: 2\n"
              "partitionFlags: 0x1\n"
              "partitionNumber: 0\n"
              "partitionContents:\n flags: 0x2\n ident: +NSR02\n identSuffix: " + kZeroSuffix +
              "accessType: 1\n"
              "partitionStartingLocation: 257\n"
              "partitionLength: 2294846\n"
              "impIdent:\n" + kImplementationRegid +
              "\n");
}

TEST(VolumeDescriptorsDump, LogicalVolumeDescriptor) {
    LogicalVolumeDescriptor descriptor;
    // The 30 comes back as logicalBlockNum, in an extent of 4096 bytes, which is two blocks of
    // 2048. mapTableLength is 6 because the table holds a single map of partitionMapLength 6.
    BuildLogicalVolumeDescriptor(descriptor, "Disc", 30);
    EXPECT_EQ(DumpText(descriptor),
              "{Logical Volume Descriptor}\n"
              "descTag:\n" + kZeroTag +
              "volDescSeqNum: 3\n"
              "logicalVolIdent: Disc\n"
              "logicalBlockSize: 2048\n"
              "domainIdent: \n flags: 0x0\n ident: *OSTA UDF Compliant\n"
              " identSuffix: 0x2 0x1 0x3 0x0 0x0 0x0 0x0 0x0 \n"
              "logicalVolContentsUse: \n"
              " extLength: 4096\n flags: 0x0\n extLocation: \n  logicalBlockNum: 30\n  parititionReferenceNum: 0\n"
              " impUse: 0 0 0 0 0 0 \n"
              "mapTableLength: 6\n"
              "numPartitionMaps: 1\n"
              "impIdent: \n" + kImplementationRegid +
              "integritySeqExt: \n extLength: 4096\n extLocation: 96\n"
              "partitionMap: \n partitionMapType: 1\n partitionMapLength: 6\n volSeqNum: 1\n partitionNum: 0\n"
              "\n");
}

TEST(VolumeDescriptorsDump, UnallocatedSpaceDescriptor) {
    UnallocatedSpaceDescriptor descriptor;
    BuildUnallocatedSpaceDescriptor(descriptor);
    EXPECT_EQ(DumpText(descriptor),
              "{Unallocated Space Descriptor}\ndescTag:\n" + kZeroTag + "volDescSeqNum: 4\nnumAllocDescs: 0\n\n");
}

// This one label carries a trailing blank.
TEST(VolumeDescriptorsDump, TerminatingDescriptor) {
    TerminatingDescriptor descriptor;
    BuildTerminatingDescriptor(descriptor);
    // Sealing fills the tag, location included. The checksum is the sum of the other tag bytes
    // modulo 256: 8 + 2 + 1 + 0xF0 + 0x01 + 53 = 305, which leaves 49. The CRC covers the 496
    // bytes after the 16-byte tag; they are all zero, so it is 0.
    Seal(descriptor, 53);
    EXPECT_EQ(DumpText(descriptor),
              "{Terminating Descriptor}\n"
              "descTag: \n"
              " tagIdent: 8\n"
              " tagLocation: 53\n"
              " tagSerialNum: 1\n"
              " tagChecksum: 49\n"
              " descCRC: 0\n"
              " descCRCLength: 496\n"
              " descVersion: 2\n"
              "\n");
}

}  // namespace
