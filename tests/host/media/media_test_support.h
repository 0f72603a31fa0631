#pragma once

// Helpers for the media layer's tests: a temporary folder, files made from
// bytes, and an independent model of the flat image a registration describes.

#include "media/registration.h"
#include "support/temp_tree.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace vekmedia::test {

using Bytes = std::vector<char>;

// A fresh folder below the system's temporary folder, removed with its contents.
using TempDir = ::TempTree;

inline void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

inline Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes that differ from sector to sector and never form a zero sector.
inline Bytes Pattern(size_t length, unsigned seed) {
    Bytes bytes(length);
    std::mt19937 random(seed);
    for (char& byte : bytes)
        byte = static_cast<char>(random() % 255 + 1);
    return bytes;
}

inline Piece ImagePiece(uint32_t first, uint32_t count, uint32_t position) {
    return Piece{kImageFileName, first, count, position, std::nullopt};
}

// A piece of a source file, stamped as the file is now.
inline Piece SourcePiece(const std::string& directory, const std::string& name, uint32_t first, uint32_t count) {
    struct stat info {};
    if (::stat((directory + "/" + name).c_str(), &info) != 0)
        throw std::runtime_error("no source " + name);
    int64_t mtime = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return Piece{name, first, count, 0, SourceStamp{static_cast<uint64_t>(info.st_size), mtime}};
}

// The flat image of a registration, built byte by byte from whole host files:
// the model the reader and the export are compared with.
inline Bytes ExpectedImage(const Registration& registration) {
    Bytes image(registration.discSectors * kSectorSize, 0);
    for (const Group& group : registration.groups) {
        for (const Piece& piece : group.pieces) {
            Bytes file = ReadFile(group.directory + "/" + piece.fileName);
            for (uint64_t i = 0; i < uint64_t(piece.sectorCount) * kSectorSize; ++i) {
                uint64_t at = piece.bytePosition + i;
                if (at < file.size())
                    image[piece.firstSector * uint64_t(kSectorSize) + i] = file[at];
            }
        }
    }
    return image;
}

// A small disc in a temporary folder, laid out as a build lays one out: an
// output folder with "udfs.bin" (head sectors, end anchor, file-system area)
// and a source folder with three files.
//
//   sectors 16-18    udfs.bin @ 16 x 2048      sectors 300-302  a (5000 bytes: sector 302 ends early)
//   sector  256      udfs.bin @ 256 x 2048     sector  303      b (2048 bytes)
//   sectors 280-283  udfs.bin @ 258 x 2048     sectors 310-311  "odd name\n" (0 bytes)
//   sector  399      udfs.bin @ 257 x 2048     the rest         holes
struct SmallDisc {
    TempDir dir;
    std::string out = dir / "out";
    std::string src = dir / "src";
    Registration registration;

    SmallDisc() {
        std::filesystem::create_directories(out);
        std::filesystem::create_directories(src);
        // udfs.bin: 262 blocks, pattern in the written ones, zeros between.
        Bytes image(262 * kSectorSize, 0);
        auto fill = [&](uint32_t block, uint32_t count, unsigned seed) {
            Bytes bytes = Pattern(count * kSectorSize, seed);
            std::copy(bytes.begin(), bytes.end(), image.begin() + block * kSectorSize);
        };
        fill(16, 3, 1);
        fill(256, 1, 2);
        fill(257, 1, 3);
        fill(258, 2, 4);
        fill(261, 1, 5);  // block 260 stays zero: a hole inside the file-system piece
        WriteFile(out + "/udfs.bin", image);
        WriteFile(src + "/a", Pattern(5000, 6));
        WriteFile(src + "/b", Pattern(2048, 7));
        WriteFile(src + "/odd name\n", {});

        registration.discSectors = 400;
        registration.groups.push_back(Group{out,
                                            {ImagePiece(16, 3, 16 * kSectorSize), ImagePiece(256, 1, 256 * kSectorSize),
                                             ImagePiece(280, 4, 258 * kSectorSize),
                                             ImagePiece(399, 1, 257 * kSectorSize)}});
        registration.groups.push_back(Group{src,
                                            {SourcePiece(src, "a", 300, 3), SourcePiece(src, "b", 303, 1),
                                             SourcePiece(src, "odd name\n", 310, 2)}});
    }
};

}  // namespace vekmedia::test
