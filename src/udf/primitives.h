#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "foundation/string.h"
#include "udf/le.h"
#include "vekudfs/disc_rules.h"

// The building blocks of every record the library writes (ECMA-167 2nd
// edition, as profiled by OSTA UDF 1.02). All records are byte layouts of
// Le<> fields and byte arrays; sizes and offsets are checked below.

constexpr uint32_t kBlockSize = vekudfs::kSectorSize;

// Tag identifiers (ECMA-167 3/7.2.1 and 4/7.2.1).
enum class TagId : uint16_t {
    PrimaryVolumeDescriptor = 1,
    AnchorVolumeDescriptorPointer = 2,
    ImplementationUseVolumeDescriptor = 4,
    PartitionDescriptor = 5,
    LogicalVolumeDescriptor = 6,
    UnallocatedSpaceDescriptor = 7,
    TerminatingDescriptor = 8,
    LogicalVolumeIntegrityDescriptor = 9,
    FileSetDescriptor = 256,
    FileIdentifierDescriptor = 257,
    FileEntry = 261,
};

// Descriptor tag (ECMA-167 3/7.2): heads every descriptor but the volume
// structure descriptors.
struct DescriptorTag {
    Le<uint16_t> tagIdentifier;
    Le<uint16_t> descriptorVersion;
    uint8_t tagChecksum;
    uint8_t reserved;
    Le<uint16_t> tagSerialNumber;
    Le<uint16_t> descriptorCrc;
    Le<uint16_t> descriptorCrcLength;
    Le<uint32_t> tagLocation;
};
static_assert(sizeof(DescriptorTag) == 16);
static_assert(offsetof(DescriptorTag, tagChecksum) == 4);
static_assert(offsetof(DescriptorTag, descriptorCrc) == 8);
static_assert(offsetof(DescriptorTag, tagLocation) == 12);

// Entity identifier (ECMA-167 1/7.4, OSTA UDF 2.1.5).
struct Regid {
    uint8_t flags;
    uint8_t identifier[23];
    uint8_t identifierSuffix[8];
};
static_assert(sizeof(Regid) == 32);
static_assert(offsetof(Regid, identifierSuffix) == 24);

// Timestamp (ECMA-167 1/7.3).
struct Timestamp {
    Le<uint16_t> typeAndTimezone;
    Le<uint16_t> year;
    uint8_t month;
    uint8_t day;
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t centiseconds;
    uint8_t hundredsOfMicroseconds;
    uint8_t microseconds;
};
static_assert(sizeof(Timestamp) == 12);

// Charspec: the character set of a text field (ECMA-167 1/7.2.1, OSTA UDF 2.1.2).
struct Charspec {
    uint8_t characterSetType;
    uint8_t characterSetInformation[63];
};
static_assert(sizeof(Charspec) == 64);

// d-string of N bytes (ECMA-167 1/7.2.12): compression ID, characters, and
// the length byte last.
template <std::size_t N>
struct DString {
    uint8_t bytes[N];
};
static_assert(sizeof(DString<32>) == 32 && sizeof(DString<255>) == 255);

// Recorded address (ECMA-167 4/7.1).
struct LbAddr {
    Le<uint32_t> logicalBlockNumber;
    Le<uint16_t> partitionReferenceNumber;
};
static_assert(sizeof(LbAddr) == 6);

// Extent descriptor (ECMA-167 3/7.1).
struct ExtentAd {
    Le<uint32_t> extentLength;
    Le<uint32_t> extentLocation;
};
static_assert(sizeof(ExtentAd) == 8);

// Short allocation descriptor (ECMA-167 4/14.14.1): the top two bits of the
// length are the extent type.
struct ShortAd {
    Le<uint32_t> extentLength;
    Le<uint32_t> extentPosition;
};
static_assert(sizeof(ShortAd) == 8);

// Long allocation descriptor (ECMA-167 4/14.14.2).
struct LongAd {
    Le<uint32_t> extentLength;
    LbAddr extentLocation;
    uint8_t implementationUse[6];
};
static_assert(sizeof(LongAd) == 16);
static_assert(offsetof(LongAd, implementationUse) == 10);

// ICB tag (ECMA-167 4/14.6).
struct IcbTag {
    Le<uint32_t> priorRecordedNumberOfDirectEntries;
    Le<uint16_t> strategyType;
    Le<uint16_t> strategyParameter;
    Le<uint16_t> maximumNumberOfEntries;
    uint8_t reserved;
    uint8_t fileType;
    LbAddr parentIcbLocation;
    Le<uint16_t> flags;
};
static_assert(sizeof(IcbTag) == 20);
static_assert(offsetof(IcbTag, fileType) == 11);
static_assert(offsetof(IcbTag, parentIcbLocation) == 12);
static_assert(offsetof(IcbTag, flags) == 18);

// --- Operations ---------------------------------------------------------

// CRC-16 of ECMA-167 3/7.2.6: polynomial 0x1021, initial 0, no reflection.
uint16_t DescriptorCrc(const void* data, std::size_t length);
// Byte 4 of the tag = sum of its 16 bytes modulo 256, with byte 4 taken as 0.
void TagChecksum(DescriptorTag& tag);
// Fills the tag's identity fields, then the CRC over crcLength bytes of body
// (the bytes right after the tag), then the checksum.
void FinalizeTag(DescriptorTag& tag, uint16_t tagIdentifier, uint32_t tagLocation,
                 const void* body, uint16_t crcLength);
inline void FinalizeTag(DescriptorTag& tag, TagId id, uint32_t tagLocation, const void* body,
                        uint16_t crcLength) {
    FinalizeTag(tag, static_cast<uint16_t>(id), tagLocation, body, crcLength);
}
// Local time of hostTime (seconds since 1970 UTC), with its UTC offset.
void MakeTimestamp(std::time_t hostTime, Timestamp& stamp);
// hostTime in UTC (offset 0) whatever the host's zone, for a build whose
// times are fixed: the same stamp on every host.
void MakeUtcTimestamp(std::time_t hostTime, Timestamp& stamp);
// Read and execute bits of a POSIX mode, as file entry permissions.
uint32_t PermissionsFromMode(uint32_t mode);

// Regid and charspec values the library writes.
void SetRegid(Regid& regid, uint8_t flags, const char* identifier, const uint8_t (&suffix)[8]);
void SetOstaCharspec(Charspec& charspec);
// An empty d-string: compression ID 8, zeros, length byte 1.
void ClearDString(uint8_t* field, std::size_t size);
template <std::size_t N>
void ClearDString(DString<N>& field) {
    ClearDString(field.bytes, N);
}
// Stores text in a d-string field of N bytes; false (field untouched) when it
// does not fit.
bool SetDString(uint8_t* field, std::size_t size, const StringView& text);
template <std::size_t N>
bool SetDString(DString<N>& field, const StringView& text) {
    return SetDString(field.bytes, N, text);
}

// Compression IDs of d-strings and file identifiers (OSTA UDF 2.1.1): 8 = one
// byte per character, 16 = two bytes per character, most significant first.
// A d-string of N bytes holds N - 2 bytes after its compression ID.
constexpr uint8_t kCompressionId8 = vekudfs::kCompressionId8;
constexpr uint8_t kCompressionId16 = vekudfs::kCompressionId16;

// Names and texts on this host are UTF-8, so SetDString stores characters, not
// bytes, wherever it can, in the disc's encoding (vekudfs::EncodeName in
// vekudfs/disc_rules.h, where the forms are described). Returns the number of
// bytes the text takes, compression ID included, or 0 when it cannot be
// stored at all (whatever the room).
std::size_t EncodedNameLength(const StringView& text);
// Writes the compression ID and the encoded characters to out; returns their
// count, or 0 (out untouched) when they take more than capacity bytes or the
// text cannot be stored. A file identifier's L_FI is this count.
std::size_t EncodeName(const StringView& text, uint8_t* out, std::size_t capacity);

// Back to UTF-8 text, for reading records: bytes[0] is the compression ID and
// count - 1 characters' bytes follow; a zero byte (ID 8) or zero character (ID
// 16) ends the text early. Under ID 8 each byte is the character of that value
// (U+0000 to U+00FF), as every reader takes it: a name that was not UTF-8 and
// was stored byte for byte thus reads as the characters the disc carries.
String DecodeDStringText(const uint8_t* bytes, std::size_t count);
// The text of a whole d-string field of size bytes, counted by its length byte.
String DecodeDString(const uint8_t* field, std::size_t size);
template <std::size_t N>
String DecodeDString(const DString<N>& field) {
    return DecodeDString(field.bytes, N);
}

// Finalises a descriptor record for the sector it is about to be written to.
// The record names its tag identifier and CRC length (kTagIdentifier,
// kCrcLength) and starts with its descriptorTag; the CRC covers the bytes
// right after the tag. Records written more than once are sealed again for
// every location.
template <typename Record>
void Seal(Record& record, uint32_t tagLocation) {
    static_assert(offsetof(Record, descriptorTag) == 0);
    static_assert(sizeof(DescriptorTag) + Record::kCrcLength <= sizeof(Record));
    const uint8_t* bytes = static_cast<const uint8_t*>(static_cast<const void*>(&record));
    FinalizeTag(record.descriptorTag, Record::kTagIdentifier, tagLocation, bytes + sizeof(DescriptorTag),
                Record::kCrcLength);
}
