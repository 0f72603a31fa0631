/*
 * Checks the building blocks that the descriptor builders share: CRC and tag, time stamps,
 * permissions, identifiers and d-strings. Expected values are either written out as bytes or
 * recomputed here by a slower, plainer method. Many tests scribble over a record first, so that a
 * byte the function leaves alone differs from the expected one. The time stamp tests change the
 * process-wide TZ variable and rely on their fixture to put it back, while the name tests share
 * one table that drives storing, encoding and decoding.
 */
#include "udf/primitives.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <time.h>
#include <vector>

#include "host_compat.h"
#include "udf/constants.h"

namespace {

// Copies the object exactly as it lies in memory, so the comparisons cover field order, byte order
// and any padding as well as the values.
template <typename T>
std::vector<uint8_t> BytesOf(const T& record) {
    const uint8_t* p = static_cast<const uint8_t*>(static_cast<const void*>(&record));
    return std::vector<uint8_t>(p, p + sizeof(T));
}

// Fills a record with 0xEE, so that a field left unset shows.
template <typename T>
void Scribble(T& record) {
    std::memset(static_cast<void*>(&record), 0xEE, sizeof(T));
}

// Makes a std::string, so that EXPECT_EQ compares characters and not pointers. The copy stops at
// the first zero byte.
std::string Text(const StringView& view) {
    return std::string(view.CStr());
}

// --- CRC, checksum, tag -------------------------------------------------

TEST(DescriptorCrc, MatchesTheCrcOfEcma167) {
    struct Case {
        const char* text;
        uint16_t crc;
    };
    // Empty input leaves the register at its start value of 0. The nine digits are the customary
    // check string for CRCs, and 0x31C3 belongs to polynomial 0x1021 with start value 0 and no
    // final inversion.
    const Case cases[] = {{"", 0x0000}, {"123456789", 0x31C3}, {"abc", 0x9DD6}};
    for (const Case& c : cases)
        EXPECT_EQ(DescriptorCrc(c.text, std::strlen(c.text)), c.crc) << '"' << c.text << '"';
}

TEST(DescriptorCrc, AgreesWithTheBitwiseDefinitionAtEveryLength) {
    // Bit by bit, most significant first: the definition itself, without tables.
    auto bitwise = [](const uint8_t* data, std::size_t length) {
        uint16_t crc = 0;
        for (std::size_t i = 0; i < length; ++i) {
            // Each byte enters at the top of the register and is then shifted out in eight steps.
            // For a single byte 0x01 the register is 0x0100, reaches 0x8000 after seven shifts,
            // and the eighth drops the top bit and leaves 0x1021.
            crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
            for (int bit = 0; bit < 8; ++bit)
                crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
        return crc;
    };
    uint8_t data[2048 + 7];
    uint32_t seed = 12345;
    for (uint8_t& byte : data) {
        // A fixed seed gives the same data on every run. Unsigned arithmetic wraps without
        // undefined behaviour, and the byte comes from bits 16 to 23 because the low bits of such
        // a generator repeat quickly.
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(seed >> 16);
    }
    // The short lengths lie on both sides of 8 and 16, where code that takes several bytes at a
    // time would switch to its remainder. Starting at byte 3 also tries data that is not aligned.
    for (std::size_t length : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 36u, 2032u, 2048u + 7u})
        for (std::size_t start : {0u, 3u}) {
            // Only the longest length from byte 3 is skipped: 3 + 2055 would run past the
            // 2055-byte buffer.
            if (start + length <= sizeof data) {
                EXPECT_EQ(DescriptorCrc(data + start, length), bitwise(data + start, length))
                    << "length " << length << " from byte " << start;
            }
        }
}

TEST(DescriptorCrc, CoversEveryByteOfTheLength) {
    // A change in the last byte counted changes the CRC; one past it does not.
    uint8_t data[16] = {};
    // Eight zero bytes give CRC 0. Byte 8 is the first one outside the length, byte 7 the last one
    // inside; setting the latter to 1 turns the CRC into 0x1021.
    const uint16_t base = DescriptorCrc(data, 8);
    data[8] = 0xAA;
    EXPECT_EQ(DescriptorCrc(data, 8), base);
    data[7] = 0x01;
    EXPECT_NE(DescriptorCrc(data, 8), base);
}

TEST(TagChecksum, SumsTheOtherFifteenBytesModulo256) {
    DescriptorTag tag{};
    tag.tagIdentifier = 0x00FF;   // byte 0: 0xFF
    tag.tagLocation = 0x000001FF;  // bytes 12, 13: 0xFF, 0x01 -> 0x1FF in all
    tag.tagChecksum = 0x55;        // the old checksum does not count
    TagChecksum(tag);
    // 0xFF + 0xFF + 0x01 = 0x1FF, which leaves 0xFF modulo 256. Had the old checksum 0x55 been
    // counted, the sum would be 0x254 and the result 0x54.
    EXPECT_EQ(tag.tagChecksum, 0xFF);
}

TEST(FinalizeTag, SetsIdentityThenCrcThenAChecksumOverTheFinalCrc) {
    struct Record {
        DescriptorTag tag;
        uint8_t body[32];
    } record{};
    for (int i = 0; i < 32; ++i)
        record.body[i] = static_cast<uint8_t>(i * 7 + 1);
    // A stale checksum must not leak into the new one. Only 20 of the 32 body bytes are passed
    // below, so the CRC length has to come from the argument and not from the size of the record.
    record.tag.tagChecksum = 0x99;
    FinalizeTag(record.tag, TagId::AnchorVolumeDescriptorPointer, 0x12345678, record.body, 20);

    EXPECT_EQ(record.tag.tagIdentifier, 2);
    EXPECT_EQ(record.tag.descriptorVersion, 2);
    EXPECT_EQ(record.tag.tagSerialNumber, 1);
    EXPECT_EQ(record.tag.tagLocation, 0x12345678u);
    EXPECT_EQ(record.tag.descriptorCrcLength, 20);
    EXPECT_EQ(record.tag.descriptorCrc, DescriptorCrc(record.body, 20));
    // Byte 20 of the body is 20 * 7 + 1 = 141, so counting one byte too many would give another
    // CRC.
    EXPECT_NE(record.tag.descriptorCrc, DescriptorCrc(record.body, 21));
    const std::vector<uint8_t> bytes = BytesOf(record.tag);
    // Recomputes the checksum from the finished tag, leaving out byte 4, where the checksum itself
    // is stored. A checksum taken before the CRC was written would not agree with this sum.
    unsigned sum = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        sum += i == 4 ? 0 : bytes[i];
    EXPECT_EQ(bytes[4], sum % 256);
    // Little-endian on disc: location 0x12345678 is 78 56 34 12 at byte 12.
    EXPECT_EQ(bytes[12], 0x78);
    EXPECT_EQ(bytes[15], 0x12);
}

// --- Time stamps ----------------------------------------------------------

// Drives the host's zone through TZ for one test and restores it afterwards.
class MakeTimestampTest : public ::testing::Test {
protected:
    // The old value is copied because a later setenv may invalidate the pointer that getenv
    // returned.
    void SetUp() override {
        const char* old = std::getenv("TZ");
        hadZone_ = old != nullptr;
        if (hadZone_)
            oldZone_ = old;
    }
    // Runs after a failed assertion too, so the zone of one test does not leak into the next. A
    // variable that was unset before is removed again, since an empty TZ is not the same as none.
    void TearDown() override {
        if (hadZone_)
            setenv("TZ", oldZone_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // The tzset call makes the C library read TZ again; without it, a conversion such as
    // localtime_r may go on using the former zone.
    static void UseZone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }

private:
    // Kept apart from oldZone_, whose empty string alone could not tell an unset TZ from an empty
    // one.
    bool hadZone_ = false;
    std::string oldZone_;
};

// 2001-09-26 11:58:12 UTC.
constexpr std::time_t kSeptember2001 = 1001505492;
// 2001-01-15 12:00:00 UTC.
constexpr std::time_t kJanuary2001 = 979560000;

TEST_F(MakeTimestampTest, CarriesTheOffsetFromUtcAsTwelveBitTwosComplement) {
    struct Case {
        const char* zone;
        std::time_t when;
        uint16_t typeAndTimezone;
    };
    // The sign in a TZ string is the reverse of the stored one: UTC-1 lies east and is stored as
    // +60. The top four bits are 1 and the low twelve hold the minutes, so -300 becomes 4096 - 300
    // = 3796 = 0xED4 and the whole field 0x1ED4.
    const Case cases[] = {
        {"UTC0", kSeptember2001, 0x1000},
        {"UTC-1", kSeptember2001, 0x103C},  // one hour east: +60
        {"EST5", kSeptember2001, 0x1ED4},   // five hours west: -300
        {"PST8", kSeptember2001, 0x1E20},   // eight hours west: -480
        {"IST-5:30", kSeptember2001, 0x114A},  // +330
        {"NZT-12", kSeptember2001, 0x12D0},    // +720
        // Daylight saving in effect counts: -240 in September, -300 in January.
        {"EST5EDT,M3.2.0,M11.1.0", kSeptember2001, 0x1F10},
        {"EST5EDT,M3.2.0,M11.1.0", kJanuary2001, 0x1ED4},
        {"CET-1CEST,M3.5.0,M10.5.0/3", kSeptember2001, 0x1078},
    };
    for (const Case& c : cases) {
        UseZone(c.zone);
        Timestamp stamp{};
        MakeTimestamp(c.when, stamp);
        EXPECT_EQ(stamp.typeAndTimezone, c.typeAndTimezone) << c.zone;
    }
}

TEST_F(MakeTimestampTest, TakesTheLocalCalendarTime) {
    UseZone("PST8");
    Timestamp stamp;
    // The three fields below the second are expected to be 0, which shows only if the record did
    // not hold zeros beforehand.
    Scribble(stamp);
    MakeTimestamp(kSeptember2001, stamp);
    // 11:58:12 UTC is 03:58:12 eight hours west.
    EXPECT_EQ(stamp.year, 2001);
    EXPECT_EQ(stamp.month, 9);
    EXPECT_EQ(stamp.day, 26);
    EXPECT_EQ(stamp.hour, 3);
    EXPECT_EQ(stamp.minute, 58);
    EXPECT_EQ(stamp.second, 12);
    EXPECT_EQ(stamp.centiseconds, 0);
    EXPECT_EQ(stamp.hundredsOfMicroseconds, 0);
    EXPECT_EQ(stamp.microseconds, 0);

    // 2000-12-31 23:30 UTC is already the next year one hour east.
    UseZone("UTC-1");
    // The stamp still holds the September time, so the year is the only field up to the minute
    // that could pass without being rewritten.
    MakeTimestamp(978305400, stamp);
    EXPECT_EQ(stamp.year, 2001);
    EXPECT_EQ(stamp.month, 1);
    EXPECT_EQ(stamp.day, 1);
    EXPECT_EQ(stamp.hour, 0);
    EXPECT_EQ(stamp.minute, 30);
}

TEST_F(MakeTimestampTest, TimeBeyondTheHostsCalendarGivesTheZeroBrokenDownTime) {
    UseZone("EST5");
    Timestamp stamp;
    Scribble(stamp);
    // With a 64-bit time_t this moment lies in a year too large for the int in struct tm, so the
    // conversion to calendar time fails.
    MakeTimestamp(std::numeric_limits<std::time_t>::max(), stamp);
    // An all-zero struct tm counts years from 1900 and months from 0, but days from 1. It
    // therefore reads as year 1900, month 1 and day 0, which is no real date.
    EXPECT_EQ(stamp.year, 1900);
    EXPECT_EQ(stamp.month, 1);
    EXPECT_EQ(stamp.day, 0);
    EXPECT_EQ(stamp.hour, 0);
    EXPECT_EQ(stamp.minute, 0);
    EXPECT_EQ(stamp.second, 0);
    // The offset of the zone is stored even though the calendar time could not be computed.
    EXPECT_EQ(stamp.typeAndTimezone, 0x1ED4);
}

// A build with a fixed time records it the same on every host: in UTC, with
// offset 0, whatever the zone.
TEST_F(MakeTimestampTest, UtcTimestampIgnoresTheHostsZone) {
    for (const char* zone : {"UTC0", "PST8", "NZST-12", "EST5EDT,M3.2.0,M11.1.0"}) {
        UseZone(zone);
        Timestamp stamp;
        Scribble(stamp);
        // PST8 would give hour 3 for this moment and NZST-12 hour 23, so the fixed hour 11 shows
        // that the zone plays no part.
        MakeUtcTimestamp(kSeptember2001, stamp);
        EXPECT_EQ(stamp.typeAndTimezone, 0x1000) << zone;
        EXPECT_EQ(stamp.year, 2001) << zone;
        EXPECT_EQ(stamp.month, 9) << zone;
        EXPECT_EQ(stamp.day, 26) << zone;
        EXPECT_EQ(stamp.hour, 11) << zone;
        EXPECT_EQ(stamp.minute, 58) << zone;
        EXPECT_EQ(stamp.second, 12) << zone;
        EXPECT_EQ(stamp.centiseconds, 0) << zone;
        EXPECT_EQ(stamp.hundredsOfMicroseconds, 0) << zone;
        EXPECT_EQ(stamp.microseconds, 0) << zone;
    }
    Timestamp beyond;
    Scribble(beyond);
    // The failure gives the same zero calendar time as the local version, still with offset 0.
    MakeUtcTimestamp(std::numeric_limits<std::time_t>::max(), beyond);
    EXPECT_EQ(beyond.year, 1900);
    EXPECT_EQ(beyond.day, 0);
    EXPECT_EQ(beyond.typeAndTimezone, 0x1000);
}

// --- Permissions ----------------------------------------------------------

TEST(PermissionsFromMode, PassesOnlyReadAndExecute) {
    struct Case {
        uint32_t mode;
        uint32_t permissions;
    };
    // Three mode bits per class spread out to five: others stay in place, the group moves up by 2
    // and the owner by 4. Mode 0x1B6 without its write bits is 0x124, whose bits 0x100, 0x020 and
    // 0x004 become 0x1000, 0x0080 and 0x0004, together 0x1084. The file type bits above them are
    // dropped.
    const Case cases[] = {
        {0x81B6, 0x1084},  // regular file, rw for everybody
        {0x41FF, 0x14A5},  // directory, rwx for everybody
        {0x001, 0x0001}, {0x004, 0x0004}, {0x008, 0x0020},
        {0x020, 0x0080}, {0x040, 0x0400}, {0x100, 0x1000},
        {0x002, 0}, {0x010, 0}, {0x080, 0},  // write bits
        {0xE00, 0},                           // set-user-ID, set-group-ID, sticky
    };
    for (const Case& c : cases)
        EXPECT_EQ(PermissionsFromMode(c.mode), c.permissions) << std::hex << "mode 0x" << c.mode;
}

// --- Regid and charspec ---------------------------------------------------

TEST(SetRegid, StoresFlagsZeroPaddedIdentifierAndSuffix) {
    Regid regid;
    Scribble(regid);
    SetRegid(regid, kRegidFlagsNone, kDomainIdentifier, kDomainIdentifierSuffix);
    // Byte 0 holds the flags, bytes 1 to 23 the identifier and bytes 24 to 31 the suffix. The
    // identifier has 19 characters, so bytes 20 to 23 must be padded with zeros.
    std::vector<uint8_t> expected(32, 0);
    std::memcpy(&expected[1], "*OSTA UDF Compliant", 19);
    expected[24] = 0x02;
    expected[25] = 0x01;
    expected[26] = 0x03;
    EXPECT_EQ(BytesOf(regid), expected);
}

TEST(SetRegid, CutsAnIdentifierAt23Bytes) {
    Regid regid{};
    SetRegid(regid, kRegidInitialFlags, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", kImplementationIdentifierSuffix);
    EXPECT_EQ(regid.flags, 2);
    // The letters A to W fill the field with no terminating zero, so the length 23 is given
    // explicitly.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(regid.identifier), 23), "ABCDEFGHIJKLMNOPQRSTUVW");
    EXPECT_EQ(regid.identifierSuffix[0], 0);
}

TEST(SetOstaCharspec, IsCs0OstaCompressedUnicode) {
    Charspec charspec;
    Scribble(charspec);
    SetOstaCharspec(charspec);
    // Byte 0 is the character set type 0, the name takes bytes 1 to 23, and the remaining 40 bytes
    // must be cleared.
    std::vector<uint8_t> expected(64, 0);
    std::memcpy(&expected[1], "OSTA Compressed Unicode", 23);
    EXPECT_EQ(BytesOf(charspec), expected);
}

// --- d-strings ------------------------------------------------------------

template <std::size_t N>
std::vector<uint8_t> Stored(const DString<N>& field) {
    return BytesOf(field);
}

// The field holding encoded, then zeros, then the length byte.
template <std::size_t N>
std::vector<uint8_t> Expected(const std::vector<uint8_t>& encoded) {
    // The length byte counts the compression ID but not itself: {8, 'A', 'B'} in 32 bytes gives 3
    // in byte 31. The encoded bytes may number at most N - 1, or they would collide with the
    // length byte.
    std::vector<uint8_t> bytes(N, 0);
    std::memcpy(bytes.data(), encoded.data(), encoded.size());
    bytes[N - 1] = static_cast<uint8_t>(encoded.size());
    return bytes;
}

TEST(ClearDString, IsCompressionId8ZerosAndLengthOne) {
    DString<36> field;
    Scribble(field);
    ClearDString(field);
    // Even an empty field counts its compression ID, hence length 1 and not 0.
    EXPECT_EQ(Stored(field), Expected<36>({8}));
}

template <std::size_t N>
void ExpectCapacity(std::size_t fits) {
    SCOPED_TRACE("d-string of " + std::to_string(N));
    DString<N> field;
    ClearDString(field);
    // One byte goes to the compression ID and one to the length, so N - 2 characters fit. The text
    // starts at byte 1, which puts its last character at index fits.
    EXPECT_TRUE(SetDString(field, String(std::string(fits, 'x').c_str())));
    EXPECT_EQ(field.bytes[0], 8);
    EXPECT_EQ(field.bytes[fits], 'x');
    EXPECT_EQ(field.bytes[N - 1], fits + 1);

    // A name one character too long must be refused whole: the field keeps its former bytes
    // instead of a shortened name. The different letter makes a partial write visible.
    DString<N> before = field;
    EXPECT_FALSE(SetDString(field, String(std::string(fits + 1, 'y').c_str())));
    EXPECT_EQ(Stored(field), Stored(before));
}

TEST(SetDString, HoldsNMinusTwoBytes) {
    ExpectCapacity<32>(30);
    ExpectCapacity<36>(34);
    ExpectCapacity<128>(126);
    ExpectCapacity<255>(253);
}

TEST(SetDString, ReplacesTheWholeFormerText) {
    DString<32> field;
    ClearDString(field);
    ASSERT_TRUE(SetDString(field, "LONGER NAME"));
    ASSERT_TRUE(SetDString(field, "AB"));
    // The nine characters left over from the longer name must be zeroed, not merely hidden by the
    // smaller length byte.
    EXPECT_EQ(Stored(field), Expected<32>({8, 'A', 'B'}));
    ASSERT_TRUE(SetDString(field, ""));
    EXPECT_EQ(Stored(field), Expected<32>({8}));
}

// Names are UTF-8 on this host: each case gives the text and the compression
// ID and bytes that readers must find.
struct NameCase {
    const char* what;
    const char* text;
    std::vector<uint8_t> encoded;  // empty: cannot be stored
    const char* readBack;          // the text a reader sees; null: text itself
};

// ID 8 stores one byte per character and is used while all of them are at most U+00FF. One
// character above that moves the whole name to ID 16, two bytes each with the high byte first, so
// CE B1, which is U+03B1, becomes 03 B1. Invalid UTF-8 is kept as raw bytes under ID 8, and a
// valid character above U+FFFF makes the name unstorable.
const NameCase kNameCases[] = {
    {"ASCII unchanged", "VIDEO_TS.IFO", {8, 'V', 'I', 'D', 'E', 'O', '_', 'T', 'S', '.', 'I', 'F', 'O'}, nullptr},
    {"Latin-1 characters one byte each", "\xC3\xA9.txt", {8, 0xE9, '.', 't', 'x', 't'}, nullptr},
    {"U+0080 and U+00FF", "\xC2\x80\xC3\xBF", {8, 0x80, 0xFF}, nullptr},
    {"Greek in 16 bits", "\xCE\xB1\xCE\xB2\xCE\xB3", {16, 0x03, 0xB1, 0x03, 0xB2, 0x03, 0xB3}, nullptr},
    {"CJK in 16 bits", "\xE6\x97\xA5\xE6\x9C\xAC", {16, 0x65, 0xE5, 0x67, 0x2C}, nullptr},
    {"one wide character takes the whole name to 16 bits", "a\xC3\xA9\xE2\x82\xAC",
     {16, 0x00, 'a', 0x00, 0xE9, 0x20, 0xAC}, nullptr},
    {"U+FFFD", "\xEF\xBF\xBD", {16, 0xFF, 0xFD}, nullptr},
    // Not UTF-8: stored byte for byte, so readers see the Latin-1 characters.
    {"lone Latin-1 byte kept", "\xE9.txt", {8, 0xE9, '.', 't', 'x', 't'}, "\xC3\xA9.txt"},
    {"bad continuation kept", "\xC3\x28", {8, 0xC3, 0x28}, "\xC3\x83("},
    {"overlong form kept", "\xC0\xAF", {8, 0xC0, 0xAF}, "\xC3\x80\xC2\xAF"},
    {"encoded surrogate kept", "\xED\xA0\x80", {8, 0xED, 0xA0, 0x80}, "\xC3\xAD\xC2\xA0\xC2\x80"},
    {"truncated sequence kept", "ab\xE6\x97", {8, 'a', 'b', 0xE6, 0x97}, "ab\xC3\xA6\xC2\x97"},
    {"invalid byte among wide characters keeps all bytes", "\xE6\x97\xA5\xFF", {8, 0xE6, 0x97, 0xA5, 0xFF},
     "\xC3\xA6\xC2\x97\xC2\xA5\xC3\xBF"},
    {"above U+FFFF does not fit", "\xF0\x9F\x98\x80", {}, nullptr},
    {"above U+FFFF among others does not fit", "ab\xF0\x90\x80\x80", {}, nullptr},
};

TEST(SetDString, StoresUtf8NamesAsTheirCharacters) {
    for (const NameCase& c : kNameCases) {
        SCOPED_TRACE(c.what);
        DString<255> field;
        ClearDString(field);
        // Gives the field a known text, so that a refused name can be seen to leave it as it was.
        ASSERT_TRUE(SetDString(field, "old"));
        const DString<255> before = field;
        const bool stored = SetDString(field, c.text);
        EXPECT_EQ(stored, !c.encoded.empty());
        EXPECT_EQ(Stored(field), c.encoded.empty() ? Stored(before) : Expected<255>(c.encoded));
        // A name that cannot be stored has length 0, while an empty name would still count its ID.
        EXPECT_EQ(EncodedNameLength(c.text), c.encoded.size());
    }
}

TEST(EncodeName, WritesTheIdentifierBytesWithinCapacity) {
    for (const NameCase& c : kNameCases) {
        SCOPED_TRACE(c.what);
        uint8_t out[64];
        std::memset(out, 0xEE, sizeof(out));
        const std::size_t count = EncodeName(c.text, out, sizeof(out));
        ASSERT_EQ(count, c.encoded.size());
        EXPECT_EQ(std::vector<uint8_t>(out, out + count), c.encoded);
        // The byte after the result must be untouched. For a refused name count is 0, so this
        // checks that not even the first byte was written.
        EXPECT_EQ(out[count], 0xEE);
        if (count > 0) {
            EXPECT_EQ(EncodeName(c.text, out, count - 1), 0u);
        }
    }
}

TEST(SetDString, MeasuresFitOnTheEncodedBytes) {
    struct Case {
        const char* what;
        std::string character;  // one character, UTF-8
        std::size_t fieldSize;
        std::size_t fits;  // characters that fit, one more does not
    };
    // The encoded form, ID included, may take N - 1 bytes. Fifteen 16-bit characters need 1 + 30 =
    // 31 bytes and fit 32, while a sixteenth would need 33. In 255 bytes, 126 characters take 253
    // and one byte before the length byte stays unused, because half a character cannot be stored.
    const Case cases[] = {
        {"16-bit in 32 bytes", "\xCE\xB1", 32, 15},
        {"16-bit in 128 bytes", "\xE6\x97\xA5", 128, 63},
        {"16-bit in 255 bytes", "\xCE\xB1", 255, 126},
        // Two UTF-8 bytes each, but one byte each when stored.
        {"Latin-1 in 32 bytes", "\xC3\xA9", 32, 30},
        {"Latin-1 in 255 bytes", "\xC3\xA9", 255, 253},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text;
        for (std::size_t i = 0; i < c.fits; ++i)
            text += c.character;
        // The size is known only at run time here, so the calls use the pointer and length forms
        // instead of DString.
        std::vector<uint8_t> field(c.fieldSize);
        ClearDString(field.data(), field.size());
        ASSERT_TRUE(SetDString(field.data(), field.size(), text.c_str()));
        const std::size_t encoded = field.back();
        EXPECT_EQ(encoded, EncodedNameLength(text.c_str()));
        EXPECT_LE(encoded, c.fieldSize - 1);
        text += c.character;
        EXPECT_FALSE(SetDString(field.data(), field.size(), text.c_str()));
        EXPECT_EQ(field.back(), encoded);
    }
}

// --- Reading d-strings back -------------------------------------------------

TEST(DecodeDString, GivesBackTheTextReadersSee) {
    for (const NameCase& c : kNameCases) {
        if (c.encoded.empty())
            continue;
        DString<255> field;
        ClearDString(field);
        ASSERT_TRUE(SetDString(field, c.text)) << c.what;
        // Bytes kept from invalid UTF-8 come back as Latin-1 characters, so the text read can
        // differ from the text written: E9 returns as C3 A9.
        EXPECT_EQ(Text(DecodeDString(field)), c.readBack != nullptr ? c.readBack : c.text) << c.what;
    }
}

TEST(DecodeDString, CountsByTheLengthByteAndStopsAtZero) {
    struct Case {
        const char* what;
        std::vector<uint8_t> field;  // 8 bytes, length byte last
        const char* text;
    };
    // The count includes the ID, so length 3 gives two characters and hides the c and d after
    // them. Length 200 is limited to the six text bytes between the ID and the length byte. In
    // 16-bit text, length 4 leaves three bytes, one character and an odd byte, and a surrogate
    // without its partner reads as U+FFFD.
    const Case cases[] = {
        {"empty", {8, 0, 0, 0, 0, 0, 0, 1}, ""},
        {"length byte limits", {8, 'a', 'b', 'c', 'd', 0, 0, 3}, "ab"},
        {"zero byte ends early", {8, 'a', 0, 'c', 0, 0, 0, 4}, "a"},
        {"length byte beyond the field", {8, 'a', 'b', 'c', 'd', 'e', 'f', 200}, "abcdef"},
        {"16-bit", {16, 0x03, 0xB1, 0x00, 'x', 0, 0, 5}, "\xCE\xB1x"},
        {"16-bit zero character ends early", {16, 0x00, 'x', 0x00, 0x00, 0x00, 'y', 7}, "x"},
        {"16-bit odd byte ignored", {16, 0x00, 'x', 0x00, 0, 0, 0, 4}, "x"},
        {"16-bit lone surrogate", {16, 0xD8, 0x00, 0, 0, 0, 0, 3}, "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(DecodeDString(c.field.data(), c.field.size())), c.text) << c.what;
}

TEST(DecodeDStringText, ReadsAFileIdentifierOfLfiBytes) {
    // A file identifier has neither padding nor a length byte; its length comes from outside. With
    // length 0 the result is empty although the buffer starts with an ID.
    const uint8_t identifier[] = {16, 0x65, 0xE5, 0x67, 0x2C};
    EXPECT_EQ(Text(DecodeDStringText(identifier, sizeof(identifier))), "\xE6\x97\xA5\xE6\x9C\xAC");
    EXPECT_EQ(Text(DecodeDStringText(identifier, 0)), "");  // the parent entry: L_FI 0
}

}  // namespace
