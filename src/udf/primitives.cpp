#include "udf/primitives.h"

#include <array>
#include <cstring>
#include <string>

#include "foundation/platform.h"
#include "udf/constants.h"
#include "vekudfs/quote.h"

namespace {

// ECMA-167 3/7.2.6: CRC-16 with generator x^16 + x^12 + x^5 + 1, most
// significant bit first, initial value 0 and no final inversion.
constexpr uint16_t kCrcPolynomial = 0x1021;

constexpr std::array<uint16_t, 256> MakeCrcTable() {
    std::array<uint16_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        uint16_t crc = static_cast<uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ kCrcPolynomial : crc << 1);
        table[byte] = crc;
    }
    return table;
}

// kCrcTables[k][b] is the CRC of byte b followed by k zero bytes, so that
// eight bytes are folded into the CRC with eight lookups and no dependency
// between them (a file entry's CRC covers its whole block).
constexpr std::array<std::array<uint16_t, 256>, 8> MakeCrcTables() {
    std::array<std::array<uint16_t, 256>, 8> tables{};
    tables[0] = MakeCrcTable();
    for (std::size_t k = 1; k < tables.size(); ++k)
        for (unsigned byte = 0; byte < 256; ++byte) {
            const uint16_t previous = tables[k - 1][byte];
            tables[k][byte] = static_cast<uint16_t>((previous << 8) ^ tables[0][previous >> 8]);
        }
    return tables;
}

constexpr std::array<std::array<uint16_t, 256>, 8> kCrcTables = MakeCrcTables();
constexpr const std::array<uint16_t, 256>& kCrcTable = kCrcTables[0];

uint8_t* BytesOf(DescriptorTag& tag) {
    return static_cast<uint8_t*>(static_cast<void*>(&tag));
}

// The tag checksum is byte 4 of the tag (ECMA-167 3/7.2.3).
constexpr std::size_t kChecksumByte = offsetof(DescriptorTag, tagChecksum);

// Time stamp type 1: local time, with the offset from UTC in bits 0-11
// (ECMA-167 1/7.3.1).
constexpr uint16_t kTimestampTypeLocal = 0x1000;
constexpr uint16_t kTimezoneMask = 0x0FFF;

uint16_t TypeAndTimezone(long offsetSeconds) {
    const long minutes = offsetSeconds / 60;
    return static_cast<uint16_t>(kTimestampTypeLocal | (static_cast<uint16_t>(minutes) & kTimezoneMask));
}

// One decoded character of a UTF-8 text, or nothing when the text is not
// valid UTF-8 at that point.
bool NextUtf8(const uint8_t*& p, const uint8_t* end, uint32_t& character) {
    const std::string_view rest(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p));
    const std::size_t length = vekudfs::Utf8Length(rest, 0, character);
    p += length;
    return length != 0;
}

enum class NameForm { Bytes, Latin1, Ucs2, Unstorable };

// Which of the stored forms a text takes, and how many characters it has
// when decoded (its byte count for the byte-for-byte form).
NameForm ClassifyName(const uint8_t* text, std::size_t length, std::size_t& characters) {
    const uint8_t* p = text;
    const uint8_t* end = text + length;
    uint32_t highest = 0;
    characters = 0;
    while (p < end) {
        uint32_t character;
        if (!NextUtf8(p, end, character)) {
            characters = length;
            return NameForm::Bytes;
        }
        if (character > highest)
            highest = character;
        ++characters;
    }
    if (highest < 0x80)
        return NameForm::Bytes;
    if (highest <= 0xFF)
        return NameForm::Latin1;
    if (highest <= 0xFFFF)
        return NameForm::Ucs2;
    return NameForm::Unstorable;
}

const uint8_t* TextBytes(const StringView& text) {
    return static_cast<const uint8_t*>(static_cast<const void*>(text.CStr()));
}

void AppendUtf8(std::string& out, uint32_t character) {
    if (character < 0x80) {
        out += static_cast<char>(character);
    } else if (character < 0x800) {
        out += static_cast<char>(0xC0 | (character >> 6));
        out += static_cast<char>(0x80 | (character & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (character >> 12));
        out += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (character & 0x3F));
    }
}

}  // namespace

uint16_t DescriptorCrc(const void* data, std::size_t length) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint16_t crc = 0;
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        const uint8_t* b = bytes + i;
        crc = static_cast<uint16_t>(kCrcTables[7][b[0] ^ (crc >> 8)] ^ kCrcTables[6][b[1] ^ (crc & 0xFF)] ^
                                    kCrcTables[5][b[2]] ^ kCrcTables[4][b[3]] ^ kCrcTables[3][b[4]] ^
                                    kCrcTables[2][b[5]] ^ kCrcTables[1][b[6]] ^ kCrcTables[0][b[7]]);
    }
    for (; i < length; ++i)
        crc = static_cast<uint16_t>(kCrcTable[((crc >> 8) ^ bytes[i]) & 0xFF] ^ (crc << 8));
    return crc;
}

void TagChecksum(DescriptorTag& tag) {
    uint8_t* bytes = BytesOf(tag);
    uint8_t sum = 0;
    for (std::size_t i = 0; i < sizeof(DescriptorTag); ++i) {
        if (i != kChecksumByte)
            sum = static_cast<uint8_t>(sum + bytes[i]);
    }
    tag.tagChecksum = sum;
}

void FinalizeTag(DescriptorTag& tag, uint16_t tagIdentifier, uint32_t tagLocation, const void* body,
                 uint16_t crcLength) {
    // Identity first, then CRC, then the checksum that covers them all.
    tag.tagIdentifier = tagIdentifier;
    tag.descriptorVersion = 2;
    tag.tagSerialNumber = 1;
    tag.tagLocation = tagLocation;
    tag.descriptorCrcLength = crcLength;
    tag.descriptorCrc = DescriptorCrc(body, crcLength);
    TagChecksum(tag);
}

namespace {

void FillTimestamp(const std::tm& broken, long offsetSeconds, Timestamp& stamp) {
    stamp.typeAndTimezone = TypeAndTimezone(offsetSeconds);
    stamp.year = static_cast<uint16_t>(broken.tm_year + 1900);
    stamp.month = static_cast<uint8_t>(broken.tm_mon + 1);
    stamp.day = static_cast<uint8_t>(broken.tm_mday);
    stamp.hour = static_cast<uint8_t>(broken.tm_hour);
    stamp.minute = static_cast<uint8_t>(broken.tm_min);
    stamp.second = static_cast<uint8_t>(broken.tm_sec);
    stamp.centiseconds = 0;
    stamp.hundredsOfMicroseconds = 0;
    stamp.microseconds = 0;
}

}  // namespace

void MakeTimestamp(std::time_t hostTime, Timestamp& stamp) {
    std::tm local{};
    long offsetSeconds;
    if (!HostLocalTime(hostTime, local, offsetSeconds)) {
        // Out of the host's range: the calendar fields come from an all-zero
        // broken-down time, the zone from the host's standard offset.
        local = std::tm{};
        offsetSeconds = HostStandardUtcOffset();
    }
    FillTimestamp(local, offsetSeconds, stamp);
}

void MakeUtcTimestamp(std::time_t hostTime, Timestamp& stamp) {
    std::tm utc{};
    // Out of the host's range: an all-zero broken-down time, as MakeTimestamp.
    if (!HostUtcTime(hostTime, utc))
        utc = std::tm{};
    FillTimestamp(utc, 0, stamp);
}

uint32_t PermissionsFromMode(uint32_t mode) {
    // ECMA-167 4/14.9.5: execute is bit 0 and read bit 2 of each 5-bit class
    // (other, group, owner); write, change-attribute and delete stay clear.
    struct Bit {
        uint32_t mode;
        uint32_t permission;
    };
    static constexpr Bit kBits[] = {
        {0x001, 1u << 0},  {0x004, 1u << 2},  {0x008, 1u << 5},
        {0x020, 1u << 7},  {0x040, 1u << 10}, {0x100, 1u << 12},
    };
    uint32_t permissions = 0;
    for (const Bit& bit : kBits) {
        if (mode & bit.mode)
            permissions |= bit.permission;
    }
    return permissions;
}

void SetRegid(Regid& regid, uint8_t flags, const char* identifier, const uint8_t (&suffix)[8]) {
    regid.flags = flags;
    std::memset(regid.identifier, 0, sizeof(regid.identifier));
    if (identifier != nullptr)
        std::memcpy(regid.identifier, identifier, strnlen(identifier, sizeof(regid.identifier)));
    std::memcpy(regid.identifierSuffix, suffix, sizeof(regid.identifierSuffix));
}

void SetOstaCharspec(Charspec& charspec) {
    charspec.characterSetType = 0;
    std::memset(charspec.characterSetInformation, 0, sizeof(charspec.characterSetInformation));
    std::memcpy(charspec.characterSetInformation, kOstaCharsetInformation,
                sizeof(kOstaCharsetInformation) - 1);
}

void ClearDString(uint8_t* field, std::size_t size) {
    std::memset(field, 0, size);
    field[0] = kCompressionId8;
    field[size - 1] = 1;
}

std::size_t EncodedNameLength(const StringView& text) {
    std::size_t characters;
    switch (ClassifyName(TextBytes(text), text.Length(), characters)) {
    case NameForm::Bytes:
    case NameForm::Latin1:
        return 1 + characters;
    case NameForm::Ucs2:
        return 1 + 2 * characters;
    case NameForm::Unstorable:
        break;
    }
    return 0;
}

std::size_t EncodeName(const StringView& text, uint8_t* out, std::size_t capacity) {
    const uint8_t* bytes = TextBytes(text);
    const std::size_t length = text.Length();
    std::size_t characters;
    const NameForm form = ClassifyName(bytes, length, characters);
    const std::size_t needed = EncodedNameLength(text);
    if (needed == 0 || needed > capacity)
        return 0;
    if (form == NameForm::Bytes) {
        out[0] = kCompressionId8;
        std::memcpy(out + 1, bytes, length);
        return needed;
    }
    out[0] = form == NameForm::Latin1 ? kCompressionId8 : kCompressionId16;
    uint8_t* o = out + 1;
    const uint8_t* p = bytes;
    const uint8_t* end = bytes + length;
    uint32_t character;
    while (p < end && NextUtf8(p, end, character)) {
        if (form == NameForm::Ucs2)
            *o++ = static_cast<uint8_t>(character >> 8);
        *o++ = static_cast<uint8_t>(character);
    }
    return needed;
}

bool SetDString(uint8_t* field, std::size_t size, const StringView& text) {
    // Room after the compression ID and before the length byte (ECMA-167
    // 1/7.2.12): size - 2 bytes.
    uint8_t encoded[256];
    const std::size_t capacity = size - 1 < sizeof(encoded) ? size - 1 : sizeof(encoded);
    const std::size_t count = EncodeName(text, encoded, capacity);
    if (count == 0)
        return false;
    ClearDString(field, size);
    std::memcpy(field, encoded, count);
    field[size - 1] = static_cast<uint8_t>(count);
    return true;
}

String DecodeDStringText(const uint8_t* bytes, std::size_t count) {
    std::string text;
    if (count == 0)
        return String();
    if (bytes[0] == kCompressionId16) {
        for (std::size_t i = 1; i + 1 < count; i += 2) {
            const uint32_t character = (static_cast<uint32_t>(bytes[i]) << 8) | bytes[i + 1];
            if (character == 0)
                break;
            // Lone UTF-16 surrogates are no characters; UCS-2 never holds them.
            AppendUtf8(text, character >= 0xD800 && character <= 0xDFFF ? 0xFFFD : character);
        }
    } else {
        for (std::size_t i = 1; i < count && bytes[i] != 0; ++i)
            AppendUtf8(text, bytes[i]);
    }
    return String(text.c_str());
}

String DecodeDString(const uint8_t* field, std::size_t size) {
    std::size_t count = field[size - 1];
    if (count > size - 1)
        count = size - 1;
    return DecodeDStringText(field, count);
}
