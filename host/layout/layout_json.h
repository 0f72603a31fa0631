#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "layout/layout.h"

namespace veklayout {

// The layout file: a Layout as JSON, written so that a user can edit it and
// build from it (docs/layout-format.md describes the format).
//
//     std::string text = WriteLayoutJson(layout);
//     Layout again = ReadLayoutJson(text);            // again == layout
//     Layout edited = ReadLayoutJsonFile("movie.json");
//
// The readers throw LayoutError for any input they refuse: text that is not
// JSON (with line and column), a field that is missing, of the wrong type, out
// of range or unknown, a duplicate field or id, a reference to an element
// that does not exist (each named by its JSON pointer, such as
// "/elements/3/size"), a layout that breaks Layout::Validate, and names the
// disc cannot hold (Layout::CheckNames). They throw nothing else for bad input.

// The version this code reads and writes.
constexpr int kLayoutFormatVersion = 1;
// Largest element size a layout file may give: 2^32 - 1 blocks, more than any
// disc holds (block counts on the disc are 32-bit).
constexpr uint64_t kMaxLayoutElementSize = uint64_t{0xFFFFFFFF} * vekudfs::kSectorSize;

Layout ReadLayoutJson(std::string_view text);
// As ReadLayoutJson, with the file's path at the head of every message.
Layout ReadLayoutJsonFile(const std::filesystem::path& path);

// Element 1 first and every element in number order, one per line; the data
// blocks last. A text that is not valid UTF-8 (a host name, a path) is
// written as hexadecimal bytes in the field of the same name with "Hex"
// appended ("nameHex"), so every byte comes back as it was.
std::string WriteLayoutJson(const Layout& layout);

}  // namespace veklayout
