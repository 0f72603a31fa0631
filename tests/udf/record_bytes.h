#pragma once

// Byte views of on-disc records and the expected images they are compared
// with: a zero-filled record of the right size with the non-zero fields
// patched in at their offsets, as the tables of the standards list them.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "udf/primitives.h"

namespace record_bytes {

using Bytes = std::vector<uint8_t>;

template <typename T>
Bytes BytesOf(const T& record) {
    const uint8_t* p = static_cast<const uint8_t*>(static_cast<const void*>(&record));
    return Bytes(p, p + sizeof(T));
}

// count bytes of a record from offset on.
template <typename T>
Bytes Slice(const T& record, std::size_t offset, std::size_t count) {
    const Bytes bytes = BytesOf(record);
    return Bytes(bytes.begin() + offset, bytes.begin() + offset + count);
}

// Fills a record with 0xEE, so that a field a builder forgets shows.
template <typename T>
void Scribble(T& record) {
    std::memset(static_cast<void*>(&record), 0xEE, sizeof(T));
}

inline Bytes U16(uint16_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}
inline Bytes U32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}
inline Bytes U64(uint64_t v) {
    Bytes b = U32(static_cast<uint32_t>(v));
    const Bytes high = U32(static_cast<uint32_t>(v >> 32));
    b.insert(b.end(), high.begin(), high.end());
    return b;
}
inline Bytes Ascii(const std::string& text) {
    return Bytes(text.begin(), text.end());
}
// A d-string of size bytes holding ID 8 and the given ASCII text.
inline Bytes DString8(std::size_t size, const std::string& text) {
    Bytes b(size, 0);
    b[0] = 8;
    std::memcpy(&b[1], text.data(), text.size());
    b[size - 1] = static_cast<uint8_t>(text.size() + 1);
    return b;
}
inline Bytes RegidBytes(uint8_t flags, const std::string& identifier, Bytes suffix = Bytes(8, 0)) {
    Bytes b(32, 0);
    b[0] = flags;
    std::memcpy(&b[1], identifier.data(), identifier.size());
    std::memcpy(&b[24], suffix.data(), suffix.size());
    return b;
}
inline Bytes Cs0() {
    Bytes b(64, 0);
    std::memcpy(&b[1], "OSTA Compressed Unicode", 23);
    return b;
}

struct Patch {
    std::size_t offset;
    Bytes bytes;
};

inline Bytes Image(std::size_t size, std::initializer_list<Patch> patches) {
    Bytes image(size, 0);
    for (const Patch& p : patches) {
        EXPECT_LE(p.offset + p.bytes.size(), size) << "patch at " << p.offset;
        std::memcpy(&image[p.offset], p.bytes.data(), p.bytes.size());
    }
    return image;
}

// Compares from byte `from` on and names the first differing offsets.
inline void ExpectSameBytes(const Bytes& actual, const Bytes& expected, std::size_t from = 0) {
    ASSERT_EQ(actual.size(), expected.size());
    std::string differences;
    int shown = 0;
    for (std::size_t i = from; i < actual.size() && shown < 12; ++i) {
        if (actual[i] != expected[i]) {
            differences += " @" + std::to_string(i) + ": " + std::to_string(actual[i]) + " not " +
                           std::to_string(expected[i]) + ";";
            ++shown;
        }
    }
    EXPECT_TRUE(differences.empty()) << "bytes differ:" << differences;
}

// The tag of a sealed record: identity fields as given, the CRC of the
// crcLength bytes after the tag, and a checksum over the other tag bytes.
template <typename T>
void ExpectSealed(const T& record, uint16_t tagIdentifier, uint32_t location, uint16_t crcLength) {
    const Bytes bytes = BytesOf(record);
    ASSERT_GE(bytes.size(), 16u + crcLength);
    const Bytes identity = {bytes[0], bytes[1], bytes[2], bytes[3], bytes[5], bytes[6], bytes[7]};
    const Bytes wanted = {static_cast<uint8_t>(tagIdentifier), static_cast<uint8_t>(tagIdentifier >> 8), 2, 0, 0, 1, 0};
    EXPECT_EQ(identity, wanted) << "identifier, version 2, reserved 0, serial number 1";
    EXPECT_EQ(Bytes(bytes.begin() + 10, bytes.begin() + 12), U16(crcLength)) << "CRC length";
    EXPECT_EQ(Bytes(bytes.begin() + 12, bytes.begin() + 16), U32(location)) << "tag location";
    EXPECT_EQ(Bytes(bytes.begin() + 8, bytes.begin() + 10), U16(DescriptorCrc(bytes.data() + 16, crcLength)))
        << "CRC";
    unsigned sum = 0;
    for (std::size_t i = 0; i < 16; ++i)
        sum += i == 4 ? 0 : bytes[i];
    EXPECT_EQ(bytes[4], sum % 256) << "checksum";
}

}  // namespace record_bytes
