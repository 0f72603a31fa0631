#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vekudfs/quote.h"

// The rules of the disc that the library follows and that the host layers and
// the tool predict or explain before a build: the geometry of the volume, the
// blocks of data runs and directories, the size of a file identifier, when a
// directory's identifiers are embedded in its entry, how a name is encoded,
// and the codes a build leaves in the error queue. Every layer takes them from
// here, so that a prediction cannot drift from what the library writes.
// Header only, on the C++ standard library alone.

namespace vekudfs {

// ---- Sectors and blocks --------------------------------------------------

// A sector of the disc, and a logical block of its partition, holds 2048
// bytes: the volume's logical block size is its sector size.
inline constexpr uint32_t kSectorSize = 2048;

// Bytes in whole sectors or blocks, rounded up: 0 bytes take none.
constexpr uint64_t BlockCount(uint64_t bytes) {
    return bytes / kSectorSize + (bytes % kSectorSize != 0 ? 1 : 0);
}

// The blocks a data run of that many bytes takes in the partition: rounded
// up, and never less than one, so that an empty file still has its block.
constexpr uint64_t DataRunBlocks(uint64_t bytes) {
    return bytes == 0 ? 1 : BlockCount(bytes);
}

// ---- The volume and its layers --------------------------------------------

// Sectors 0 to 256 hold the volume recognition sequence, the volume
// descriptor sequences and the first anchor (sector 256); the one partition
// starts at sector 257 and ends before the last sector of the volume, which
// carries the end anchor.
inline constexpr uint32_t kPartitionStart = 257;
inline constexpr uint32_t kEndAnchorSectors = 1;
// Sectors of a volume outside its partition: 258.
inline constexpr uint32_t kSectorsOutsidePartition = kPartitionStart + kEndAnchorSectors;

// The sectors of the volume on a medium of that capacity (both layers
// together): the capacity rounded up to even, so that the layer change lies
// at the middle.
constexpr uint64_t VolumeSectors(uint64_t capacity) {
    return capacity + capacity % 2;
}

// The sector of the end anchor: the last one of the volume.
constexpr uint64_t EndAnchorSector(uint64_t volumeSectors) {
    return volumeSectors - kEndAnchorSectors;
}

// On two layers the layer change is at the middle of the volume: layer 1
// starts at this sector.
constexpr uint64_t LayerChangeSector(uint64_t volumeSectors) {
    return volumeSectors / 2;
}

// Blocks of the partition, the room for contents on one layer: the whole
// volume but the sectors outside the partition (0 for a volume too small to
// have one). A volume of N sectors has N - 258.
constexpr uint64_t PartitionBlocks(uint64_t volumeSectors) {
    return volumeSectors > kSectorsOutsidePartition ? volumeSectors - kSectorsOutsidePartition : 0;
}

// On two layers no element crosses the layer change. Layer 0 holds the
// contents between the partition start and the change (half - 257 blocks),
// layer 1 those between the change and the end anchor (half - 1).
constexpr uint64_t Layer0Room(uint64_t volumeSectors) {
    const uint64_t change = LayerChangeSector(volumeSectors);
    return change > kPartitionStart ? change - kPartitionStart : 0;
}
constexpr uint64_t Layer1Room(uint64_t volumeSectors) {
    const uint64_t change = LayerChangeSector(volumeSectors);
    return change > kEndAnchorSectors ? change - kEndAnchorSectors : 0;
}
constexpr bool Layer0Holds(uint64_t volumeSectors, uint64_t blocks) {
    return kPartitionStart + blocks <= LayerChangeSector(volumeSectors);
}
constexpr bool Layer1Holds(uint64_t volumeSectors, uint64_t blocks) {
    return kEndAnchorSectors + blocks <= LayerChangeSector(volumeSectors);
}
// Whether each half holds its layer's contents: the library then lays layer
// 0's contents out to end at the layer change and layer 1's to start there.
constexpr bool HalvesHold(uint64_t volumeSectors, uint64_t layer0Blocks, uint64_t layer1Blocks) {
    return Layer0Holds(volumeSectors, layer0Blocks) && Layer1Holds(volumeSectors, layer1Blocks);
}
// Whether the partition holds contents of that many blocks as a whole: on one
// layer, contents that no split between the halves holds are laid out one
// after the other from the partition start.
constexpr bool PartitionHolds(uint64_t volumeSectors, uint64_t blocks) {
    return kSectorsOutsidePartition + blocks <= volumeSectors;
}

// The partition's first block is reserved and never written. It opens layer
// 0's contents, but on two layers layer 1's; a DVD-Video disc (below) keeps
// it on layer 0 there too, so that its VIDEO_TS files run on across the layer
// change without a gap: players find the video by the sector addresses its
// IFO files record.
inline constexpr uint32_t kReservedBlocks = 1;
constexpr bool ReservedBlockOnLayer1(bool dualLayer, bool dvdVideoDisc) {
    return dualLayer && !dvdVideoDisc;
}

// The smallest volume that holds layer contents of layer0Blocks and
// layer1Blocks: on two layers both halves must hold theirs, on one the
// partition the sum (rounded up to even).
constexpr uint64_t SmallestVolumeFor(uint64_t layer0Blocks, uint64_t layer1Blocks, bool dualLayer) {
    if (dualLayer) {
        const uint64_t half0 = kPartitionStart + layer0Blocks;
        const uint64_t half1 = kEndAnchorSectors + layer1Blocks;
        return 2 * (half0 > half1 ? half0 : half1);
    }
    return VolumeSectors(kSectorsOutsidePartition + layer0Blocks + layer1Blocks);
}

// ---- The file-system area ----------------------------------------------------

// A layout's file-system element of b blocks (its size in blocks, at least
// one) becomes the file set descriptor and its terminating descriptor (2
// blocks), then b - 1 blocks of room for the file entries and directories:
// b + 1 blocks of contents in all.
inline constexpr uint32_t kFileSetDescriptorBlocks = 2;
constexpr uint64_t FileSystemRoom(uint64_t elementBytes) {
    return DataRunBlocks(elementBytes) - 1;
}
constexpr uint64_t FileSystemAreaBlocks(uint64_t elementBytes) {
    return kFileSetDescriptorBlocks + FileSystemRoom(elementBytes);
}
// The size of the element that gives that room.
constexpr uint64_t FileSystemElementBytes(uint64_t room) {
    return (room + 1) * kSectorSize;
}

// ---- File identifiers and directories ---------------------------------------

// A file identifier descriptor (ECMA-167 4/14.4): 38 bytes, then the name's
// L_FI bytes (compression ID included; none for the parent entry), padded
// with zeros to a multiple of 4 (4/14.4.9).
inline constexpr uint32_t kFileIdentifierFixedSize = 38;
constexpr uint32_t FileIdentifierSize(uint32_t lengthOfFileIdentifier) {
    return (kFileIdentifierFixedSize + lengthOfFileIdentifier + 3) & ~uint32_t{3};
}
// The parent entry that opens every directory: 40 bytes.
inline constexpr uint32_t kParentIdentifierSize = FileIdentifierSize(0);
// The longest name a file identifier holds: what the 255-byte d-string keeps
// before its length byte (ECMA-167 1/7.2.12), compression ID included.
inline constexpr uint32_t kMaxFileIdentifierLength = 254;

// A file entry (ECMA-167 4/14.9) takes 176 bytes before its allocation
// descriptors.
inline constexpr uint32_t kFileEntrySize = 176;
// A directory whose identifiers (identifiersLength bytes, its parent entry
// included) fit beside its file entry in the entry's block takes them in as
// the entry's allocation descriptors (OSTA UDF 2.3.10): up to 1872 bytes.
constexpr bool IdentifiersFitInEntry(uint64_t identifiersLength) {
    return identifiersLength + kFileEntrySize <= kSectorSize;
}
// The blocks of a directory whose identifiers are not embedded: a length that
// fills its blocks exactly still takes one block more.
constexpr uint64_t DirectoryDataBlocks(uint64_t identifiersLength) {
    return identifiersLength / kSectorSize + 1;
}

// A DVD-Video disc is one whose root holds a directory VIDEO_TS. There the
// root and its directories VIDEO_TS and AUDIO_TS are never embedded, however
// few identifiers they hold: players look for them in blocks of their own.
inline constexpr std::string_view kVideoTsFolder = "VIDEO_TS";
inline constexpr std::string_view kAudioTsFolder = "AUDIO_TS";
enum class FolderLevel { Root, InRoot, Deeper };
constexpr bool NeverEmbedded(bool dvdVideoDisc, FolderLevel level, std::string_view name) {
    return dvdVideoDisc && (level == FolderLevel::Root ||
                            (level == FolderLevel::InRoot && (name == kVideoTsFolder || name == kAudioTsFolder)));
}

// ---- Names on the disc ---------------------------------------------------------

// Compression IDs of d-strings and file identifiers (OSTA UDF 2.1.1): 8 = one
// byte per character, 16 = two bytes per character, most significant first.
inline constexpr uint8_t kCompressionId8 = 8;
inline constexpr uint8_t kCompressionId16 = 16;

// One character of a UTF-8 text at text[at], moving at past it; false where
// the text is not valid UTF-8 there (stray continuation byte, truncated or
// overlong sequence, surrogate, value above U+10FFFF), at unmoved.
constexpr bool NextUtf8(std::string_view text, std::size_t& at, uint32_t& character) {
    const std::size_t length = Utf8Length(text, at, character);
    at += length;
    return length != 0;
}

// How a name is stored (OSTA CS0). Names on the host are UTF-8 bytes. A name
// of ASCII only, or one that is not valid UTF-8 at all, is stored byte for
// byte under compression ID 8 (Bytes). A valid UTF-8 name whose characters
// are all at most U+00FF is stored one byte per character under ID 8
// (Latin1); any other takes two bytes per character under ID 16 (Ucs2). A
// character above U+FFFF has no place on the disc (Unstorable).
enum class NameForm { Bytes, Latin1, Ucs2, Unstorable };

// The form of a name and its count of characters (its count of bytes in the
// byte-for-byte form).
constexpr NameForm ClassifyName(std::string_view name, std::size_t& characters) {
    // Most names are ASCII: one byte a character, nothing to decode.
    bool ascii = true;
    for (char c : name)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        characters = name.size();
        return NameForm::Bytes;
    }
    uint32_t highest = 0;
    characters = 0;
    for (std::size_t at = 0; at < name.size(); ++characters) {
        uint32_t character = 0;
        if (!NextUtf8(name, at, character)) {
            characters = name.size();
            return NameForm::Bytes;
        }
        if (character > highest)
            highest = character;
    }
    if (highest < 0x80)
        return NameForm::Bytes;
    if (highest <= 0xFF)
        return NameForm::Latin1;
    if (highest <= 0xFFFF)
        return NameForm::Ucs2;
    return NameForm::Unstorable;
}

// The bytes a name of that form and count of characters takes once encoded,
// its compression ID included; 0 for one that cannot be stored.
constexpr std::size_t EncodedLength(NameForm form, std::size_t characters) {
    switch (form) {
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

// The bytes a name takes once encoded, its compression ID included, or 0 when
// it cannot be stored at all. "é.txt" takes 6, "日本" 5.
constexpr std::size_t EncodedNameLength(std::string_view name) {
    std::size_t characters = 0;
    const NameForm form = ClassifyName(name, characters);
    return EncodedLength(form, characters);
}

// Writes the compression ID and the encoded characters of a name to out (of
// bytes: char or uint8_t); returns their count, or 0 (out untouched) when they
// take more than capacity bytes or the name cannot be stored. "é.txt" gives
// 08 E9 2E 74 78 74. A file identifier's L_FI is this count.
template <typename Byte>
constexpr std::size_t EncodeName(std::string_view name, Byte* out, std::size_t capacity) {
    static_assert(sizeof(Byte) == 1);
    std::size_t characters = 0;
    const NameForm form = ClassifyName(name, characters);
    const std::size_t needed = EncodedLength(form, characters);
    if (needed == 0 || needed > capacity)
        return 0;
    Byte* o = out;
    *o++ = static_cast<Byte>(form == NameForm::Ucs2 ? kCompressionId16 : kCompressionId8);
    if (form == NameForm::Bytes) {
        for (char c : name)
            *o++ = static_cast<Byte>(c);
        return needed;
    }
    std::size_t at = 0;
    uint32_t character = 0;
    while (at < name.size() && NextUtf8(name, at, character)) {
        if (form == NameForm::Ucs2)
            *o++ = static_cast<Byte>(character >> 8);
        *o++ = static_cast<Byte>(character & 0xFF);
    }
    return needed;
}

// The size of the file identifier that names a child: its encoded name, or
// the compression ID alone when the name cannot be stored or is longer than
// a file identifier holds (the library then writes the empty name).
constexpr uint32_t FileIdentifierSizeOfName(std::string_view name) {
    const std::size_t length = EncodedNameLength(name);
    return FileIdentifierSize(length != 0 && length <= kMaxFileIdentifierLength ? static_cast<uint32_t>(length) : 1);
}

// ---- The error queue ---------------------------------------------------------

// The volume names the library takes, in bytes: the volume set identifier
// puts 16 characters of build time before the volume set name and must stay
// within 128.
inline constexpr unsigned kMaxVolumeNameLength = 128;
inline constexpr unsigned kMaxVolumeSetNameLength = 112;

// The codes of the entries a failed build leaves in the error queue, and what
// the entry's text then holds.
enum class QueueCode : unsigned {
    // The build was refused before it began (the text says why), or failed
    // for a reason the library does not name (no text).
    BuildFailed = 1,
    // A source file or folder cannot be examined (its path).
    SourceUnreadable = 10,
    // A source file is larger than the blocks the layout reserved for it, or
    // needs more extents than its entry holds (its path).
    SourceGrown = 11,
    // The image file cannot be created, positioned, written, flushed or
    // closed (its path).
    ImageFileFailed = 13,
    // The disc is out of room ("... Out of room on layer 0" or "... layer 1";
    // no text when the contents as a whole outgrow it).
    OutOfRoom = 14,
    // The volume name ("Volume: NAME") or the volume set name ("Volume Set:
    // NAME") is longer than the library takes.
    NameTooLong = 15,
    // The layout breaks the rules the builder's walk relies on (the element
    // and what is wrong with it).
    LayoutBroken = 47,
    // The file-system structures need more blocks than the layout's
    // file-system element gives them (the blocks they need).
    FileSystemTooSmall = 55,
    // The layout gives the file-system structures no room at all.
    NoFileSystemRoom = 56,
};

constexpr unsigned QueueCodeNumber(QueueCode code) {
    return static_cast<unsigned>(code);
}

}  // namespace vekudfs
