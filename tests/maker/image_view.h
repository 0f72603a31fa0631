#pragma once

// Reads the structures of a "udfs.bin" back for tests: the packed file holds
// volume sectors 0 to 256, then the last sector, then the file-system area
// from the file set descriptor on (volume sector S at file block S - F + 1).
// Every tag read is checked (checksum, CRC, location); the directory tree is
// walked from the file set descriptor's root ICB.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "udf/primitives.h"

struct ViewEntry {
    uint32_t block = 0;
    bool tagOk = false;
    uint16_t tagIdentifier = 0;
    uint16_t crcLength = 0;
    uint8_t fileType = 0;
    uint16_t flags = 0;
    uint16_t linkCount = 0;
    uint64_t informationLength = 0;
    uint64_t blocksRecorded = 0;
    uint64_t uniqueId = 0;
    uint32_t lengthOfAllocationDescriptors = 0;
    // (length, position) of each short_ad; none when embedded.
    std::vector<std::pair<uint32_t, uint32_t>> extents;
    bool Embedded() const { return (flags & 7) == 3; }
};

struct ViewIdentifier {
    bool tagOk = false;
    uint32_t tagLocation = 0;
    // The block in which the identifier starts, as the reader finds it.
    uint32_t block = 0;
    uint32_t offsetInBlock = 0;
    uint8_t characteristics = 0;
    std::string name;  // the identifier's bytes after the compression ID
    uint32_t icbBlock = 0;
    uint32_t size = 0;
};

class ImageView {
public:
    explicit ImageView(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::size_t FileSize() const { return bytes_.size(); }
    uint32_t U8(uint64_t at) const { return at < bytes_.size() ? static_cast<uint8_t>(bytes_[at]) : 0; }
    uint32_t U16(uint64_t at) const { return U8(at) | U8(at + 1) << 8; }
    uint32_t U32(uint64_t at) const { return U16(at) | U16(at + 2) << 16; }
    uint64_t U64(uint64_t at) const { return U32(at) | uint64_t{U32(at + 4)} << 32; }

    // From the partition descriptor (sector 50) and the logical volume
    // descriptor (sector 51).
    uint32_t TotalSectors() const { return U32(50 * 2048 + 192) + 258; }
    uint32_t FileSetBlock() const { return U32(51 * 2048 + 248 + 4); }

    // Byte position in the file of volume sector s.
    uint64_t PositionOfSector(uint32_t s) const {
        if (s < 257)
            return uint64_t{s} * 2048;
        if (s == TotalSectors() - 1)
            return uint64_t{257} * 2048;
        return (uint64_t{s} - FileSetBlock() + 1) * 2048;
    }
    uint64_t PositionOfBlock(uint32_t block) const { return PositionOfSector(block + 257); }

    // A descriptor tag at position: checksum, CRC and the expected location.
    bool TagOk(uint64_t at, uint32_t location) const {
        unsigned sum = 0;
        for (int i = 0; i < 16; ++i)
            sum += i == 4 ? 0 : U8(at + i);
        const uint32_t crcLength = U16(at + 10);
        std::vector<uint8_t> body(crcLength);
        for (uint32_t i = 0; i < crcLength; ++i)
            body[i] = static_cast<uint8_t>(U8(at + 16 + i));
        return U8(at + 4) == sum % 256 && U16(at + 8) == DescriptorCrc(body.data(), crcLength) &&
               U32(at + 12) == location && U16(at + 2) == 2;
    }

    ViewEntry Entry(uint32_t block) const {
        const uint64_t at = PositionOfBlock(block);
        ViewEntry e;
        e.block = block;
        e.tagIdentifier = static_cast<uint16_t>(U16(at));
        e.tagOk = TagOk(at, block);
        e.crcLength = static_cast<uint16_t>(U16(at + 10));
        e.fileType = static_cast<uint8_t>(U8(at + 27));
        e.flags = static_cast<uint16_t>(U16(at + 34));
        e.linkCount = static_cast<uint16_t>(U16(at + 48));
        e.informationLength = U64(at + 56);
        e.blocksRecorded = U64(at + 64);
        e.uniqueId = U64(at + 160);
        e.lengthOfAllocationDescriptors = U32(at + 172);
        if (!e.Embedded()) {
            for (uint32_t i = 0; i < e.lengthOfAllocationDescriptors / 8 && i < 234; ++i)
                e.extents.emplace_back(U32(at + 176 + 8 * i), U32(at + 180 + 8 * i));
        }
        return e;
    }

    // The identifiers of a directory, from its entry's block or its data run.
    std::vector<ViewIdentifier> Identifiers(const ViewEntry& directory) const {
        std::vector<ViewIdentifier> list;
        const bool embedded = directory.Embedded();
        const uint32_t firstBlock = embedded ? directory.block : directory.extents.at(0).second;
        uint64_t offset = embedded ? 176 : 0;
        const uint64_t end = offset + directory.informationLength;
        while (offset < end) {
            const uint64_t at = PositionOfBlock(firstBlock) + offset;
            ViewIdentifier id;
            id.block = firstBlock + static_cast<uint32_t>(offset / 2048);
            id.offsetInBlock = static_cast<uint32_t>(offset % 2048);
            id.tagLocation = U32(at + 12);
            id.tagOk = U16(at) == 257 && TagOk(at, id.block);
            id.characteristics = static_cast<uint8_t>(U8(at + 18));
            const uint32_t lengthOfFileIdentifier = U8(at + 19);
            id.icbBlock = U32(at + 24);
            for (uint32_t i = 1; i < lengthOfFileIdentifier; ++i)
                id.name.push_back(static_cast<char>(U8(at + 38 + i)));
            id.size = (38 + lengthOfFileIdentifier + 3) & ~3u;
            list.push_back(id);
            offset += id.size;
        }
        return list;
    }

    // Every entry reached from the root, by path below it ("" for the root,
    // "a/b" below). Identifiers that do not lead to a sealed entry at the block
    // they name are listed in broken.
    std::map<std::string, ViewEntry> Tree(std::vector<std::string>* broken = nullptr) const {
        std::map<std::string, ViewEntry> tree;
        const ViewEntry root = Entry(FileSetBlock() + 2);
        tree[""] = root;
        Walk(root, "", tree, broken, 0);
        return tree;
    }

private:
    void Walk(const ViewEntry& directory, const std::string& path, std::map<std::string, ViewEntry>& tree,
              std::vector<std::string>* broken, int depth) const {
        if (depth > 64)
            return;
        for (const ViewIdentifier& id : Identifiers(directory)) {
            if ((id.characteristics & 0x08) != 0)
                continue;
            const std::string child = path.empty() ? id.name : path + "/" + id.name;
            const ViewEntry entry = Entry(id.icbBlock);
            if (broken != nullptr && (!id.tagOk || !entry.tagOk || entry.tagIdentifier != 261))
                broken->push_back(child);
            tree[child] = entry;
            if ((id.characteristics & 0x02) != 0 && entry.tagOk)
                Walk(entry, child, tree, broken, depth + 1);
        }
    }

    std::string bytes_;
};
