/*
 * Checks each builder of the volume descriptor sequence against a byte image of its record, then
 * seals the record and checks the tag. The builders fill what follows the 16-byte tag, and Seal
 * adds the tag afterwards for one location, so a single body can be sealed again for another
 * sequence. Two further tests follow volume names into the identifier fields, where the length of
 * the encoded name decides whether it is stored or the field stays empty.
 */
#include "udf/volume_descriptors.h"

#include <gtest/gtest.h>

#include <string>

#include "udf/record_bytes.h"

namespace {

using namespace record_bytes;

// 2001-09-26 12:58:12, one hour east of UTC.
Timestamp RecordingTime() {
    Timestamp stamp{};
    stamp.typeAndTimezone = 0x103C;
    stamp.year = 2001;
    stamp.month = 9;
    stamp.day = 26;
    stamp.hour = 12;
    stamp.minute = 58;
    stamp.second = 12;
    return stamp;
}
// RecordingTime as it lies on disc, low byte first: 0x103C is 3C 10 and 2001 = 0x07D1 is D1 07.
// The three zeros at the end are the fractions of a second. Both must be changed together.
const Bytes kRecordingTimeBytes = {0x3C, 0x10, 0xD1, 0x07, 9, 26, 12, 58, 12, 0, 0, 0};

const std::string kVolume = "MY_DISC_2001";           // 12 bytes
const std::string kVolumeSet = "3BB1C2D4________ABC";  // 19 bytes
const Bytes kImplementation = RegidBytes(0, "*VEK DVD Emulation");

TEST(BuildPrimaryVolumeDescriptor, FillsEveryFieldOfTheTable) {
    PrimaryVolumeDescriptor descriptor;
    Scribble(descriptor);
    BuildPrimaryVolumeDescriptor(descriptor, kVolume.c_str(), kVolumeSet.c_str(), RecordingTime());
    const Bytes expected = Image(512, {
        {16, U32(0)},                     // volume descriptor sequence number
        {20, U32(0)},                     // primary volume descriptor number
        {24, DString8(32, kVolume)},      // ID 8, 12 bytes, 18 zeros, length byte 13
        {56, U16(1)}, {58, U16(1)},       // volume sequence number, maximum
        {60, U16(2)}, {62, U16(2)},       // interchange level, maximum
        {64, U32(1)}, {68, U32(1)},       // character set list, maximum
        {72, DString8(128, kVolumeSet)},
        {200, Cs0()}, {264, Cs0()},
        {344, Bytes(32, 0)},              // application identifier: all zero
        {376, kRecordingTimeBytes},
        {388, kImplementation},
    });
    // The application identifier is expected as 32 plain zeros, unlike an empty d-string, which
    // would hold 8 in its first byte and 1 in its last.
    ExpectSameBytes(BytesOf(descriptor), expected, 16);
    EXPECT_EQ(descriptor.volumeIdentifier.bytes[31], 13);
}

TEST(BuildPrimaryVolumeDescriptor, SealedForBothSequences) {
    PrimaryVolumeDescriptor descriptor;
    BuildPrimaryVolumeDescriptor(descriptor, kVolume.c_str(), kVolumeSet.c_str(), RecordingTime());
    // The second seal goes over the first. The location lies inside the tag, so the CRC of the
    // body stays the same, but the checksum has to be computed anew.
    for (uint32_t location : {48u, 64u}) {
        Seal(descriptor, location);
        ExpectSealed(descriptor, 1, location, 496);
    }
}

// Which identifier fields keep a volume name of a given length: 30 bytes fit
// the 32-byte volume identifier, 126 bytes the 128-byte ones.
TEST(VolumeDescriptors, NamesTooLongForAFieldLeaveItEmpty) {
    struct Case {
        std::size_t volumeLength;
        std::size_t volumeSetLength;
        bool inPrimary;
        bool inLogical;
        bool volumeSetStored;
    };
    // A name of 30 bytes takes 31 with its ID and fits before the length byte of a 32-byte field;
    // 31 bytes fit only the 128-byte fields, and 127 fit neither. The volume set name varies
    // separately, so one name being refused is seen not to affect the other.
    const Case cases[] = {
        {30, 126, true, true, true},
        {31, 127, false, true, false},
        {126, 128, false, true, false},
        {127, 16, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("volume name of " + std::to_string(c.volumeLength));
        const String volume(std::string(c.volumeLength, 'V').c_str());
        const String volumeSet(std::string(c.volumeSetLength, 'S').c_str());
        PrimaryVolumeDescriptor primary;
        BuildPrimaryVolumeDescriptor(primary, volume, volumeSet, RecordingTime());
        ImplementationUseVolumeDescriptor implementationUse;
        BuildImplementationUseVolumeDescriptor(implementationUse, volume);
        LogicalVolumeDescriptor logical;
        BuildLogicalVolumeDescriptor(logical, volume, 232);

        const std::string v(c.volumeLength, 'V');
        const std::string s(c.volumeSetLength, 'S');
        // A name that does not fit leaves a valid empty d-string, not a shortened name.
        EXPECT_EQ(BytesOf(primary.volumeIdentifier), DString8(32, c.inPrimary ? v : ""));
        EXPECT_EQ(BytesOf(primary.volumeSetIdentifier), DString8(128, c.volumeSetStored ? s : ""));
        EXPECT_EQ(BytesOf(logical.logicalVolumeIdentifier), DString8(128, c.inLogical ? v : ""));
        EXPECT_EQ(BytesOf(implementationUse.implementationUse.logicalVolumeIdentifier),
                  DString8(128, c.inLogical ? v : ""));
    }
}

TEST(VolumeDescriptors, AUtf8VolumeNameIsStoredAsItsCharacters) {
    // "Δίσκος" takes 16-bit characters; "Été" one byte per character.
    PrimaryVolumeDescriptor primary;
    // Six characters at two bytes each, plus the ID, make the 13 expected in the length byte.
    BuildPrimaryVolumeDescriptor(primary, "\xCE\x94\xCE\xAF\xCF\x83\xCE\xBA\xCE\xBF\xCF\x82", "", RecordingTime());
    const Bytes greek = {16, 0x03, 0x94, 0x03, 0xAF, 0x03, 0xC3, 0x03, 0xBA, 0x03, 0xBF, 0x03, 0xC2};
    Bytes expected(32, 0);
    std::copy(greek.begin(), greek.end(), expected.begin());
    expected[31] = 13;
    EXPECT_EQ(BytesOf(primary.volumeIdentifier), expected);

    LogicalVolumeDescriptor logical;
    BuildLogicalVolumeDescriptor(logical, "\xC3\x89t\xC3\xA9", 0);
    // The five UTF-8 bytes shrink to three stored ones, so the length byte is 4.
    EXPECT_EQ(BytesOf(logical.logicalVolumeIdentifier), DString8(128, "\xC9t\xE9"));
}

TEST(BuildImplementationUseVolumeDescriptor, HoldsTheLogicalVolumeInformation) {
    ImplementationUseVolumeDescriptor descriptor;
    Scribble(descriptor);
    BuildImplementationUseVolumeDescriptor(descriptor, kVolume.c_str());
    const Bytes expected = Image(512, {
        {16, U32(1)},
        {20, RegidBytes(2, "*UDF LV Info", {0x02, 0x01, 0, 0, 0, 0, 0, 0})},
        {52, Cs0()},
        {116, DString8(128, kVolume)},
        {244, DString8(36, "")}, {280, DString8(36, "")}, {316, DString8(36, "")},
        {352, kImplementation},
    });
    // The three 36-byte information fields hold empty d-strings, each with its ID and length byte,
    // and fill bytes 244 to 351 exactly up to the implementation identifier.
    ExpectSameBytes(BytesOf(descriptor), expected, 16);
    Seal(descriptor, 65);
    ExpectSealed(descriptor, 4, 65, 496);
}

TEST(BuildPartitionDescriptor, CoversSector257ToTheSectorBeforeTheLastAnchor) {
    PartitionDescriptor descriptor;
    Scribble(descriptor);
    BuildPartitionDescriptor(descriptor, 4000000);
    const Bytes expected = Image(512, {
        {16, U32(2)},
        {20, U16(1)},          // space allocated
        {22, U16(0)},          // partition number
        {24, RegidBytes(2, "+NSR02")},
        {184, U32(1)},         // read only
        {188, U32(257)},
        {192, U32(3999742)},   // N - 258
        {196, kImplementation},
    });
    // With N = 4000000 the last anchor is in sector 3999999, so the partition runs from 257 to
    // 3999998, which is 3999742 sectors.
    ExpectSameBytes(BytesOf(descriptor), expected, 16);
    Seal(descriptor, 50);
    ExpectSealed(descriptor, 5, 50, 496);
}

TEST(BuildLogicalVolumeDescriptor, NamesTheFileSetTheIntegritySequenceAndOnePartitionMap) {
    LogicalVolumeDescriptor descriptor;
    Scribble(descriptor);
    BuildLogicalVolumeDescriptor(descriptor, kVolume.c_str(), 232);
    const Bytes expected = Image(446, {
        {16, U32(3)},
        {20, Cs0()},
        {84, DString8(128, kVolume)},
        {212, U32(2048)},
        {216, RegidBytes(0, "*OSTA UDF Compliant", {0x02, 0x01, 0x03, 0, 0, 0, 0, 0})},
        {248, U32(4096)}, {252, U32(232)}, {256, U16(0)},  // long_ad of the file set, block F
        {264, U32(6)},         // map table length
        {268, U32(1)},         // number of partition maps
        {272, kImplementation},
        {432, U32(4096)}, {436, U32(96)},                  // integrity sequence
        {440, {1, 6}}, {442, U16(1)}, {444, U16(0)},        // type 1 map: volume 1, partition 0
    });
    // The record is 446 bytes long, not 512: 440 fixed bytes and one 6-byte partition map. Another
    // map would change the map table length, the map count and the CRC length of 430 below. Both
    // extents of 4096 bytes span two blocks of 2048.
    ExpectSameBytes(BytesOf(descriptor), expected, 16);
    Seal(descriptor, 51);
    ExpectSealed(descriptor, 6, 51, 430);
}

TEST(BuildUnallocatedSpaceDescriptor, HasNoAllocationDescriptors) {
    UnallocatedSpaceDescriptor descriptor;
    Scribble(descriptor);
    BuildUnallocatedSpaceDescriptor(descriptor);
    // With a count of 0 the record ends after 24 bytes, so only 24 - 16 = 8 bytes enter the CRC.
    ExpectSameBytes(BytesOf(descriptor), Image(24, {{16, U32(4)}, {20, U32(0)}}), 16);
    Seal(descriptor, 68);
    ExpectSealed(descriptor, 7, 68, 8);
}

TEST(BuildTerminatingDescriptor, IsATagAndZeros) {
    TerminatingDescriptor descriptor;
    Scribble(descriptor);
    BuildTerminatingDescriptor(descriptor);
    // The empty patch list gives an image of zeros, so any scribbled byte left after the tag would
    // show.
    ExpectSameBytes(BytesOf(descriptor), Image(512, {}), 16);
    // One record serves every sequence; each seal replaces the location.
    for (uint32_t location : {53u, 69u, 97u, 233u}) {
        Seal(descriptor, location);
        ExpectSealed(descriptor, 8, location, 496);
    }
}

}  // namespace
