#pragma once

// Names and paths in messages. A message stays on one line and prints the
// same on any terminal, whatever bytes a name holds: every control character
// (U+0000 to U+001F, U+007F, U+0080 to U+009F) and every byte that is not part
// of valid UTF-8 is shown as \xNN, one per byte, in upper-case hexadecimal.
// Any other character, quote marks and backslashes too, stays as it is, so an
// ordinary path prints exactly as it is spelt.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vekudfs {

// The bytes of the UTF-8 character at text[at], 0 when the bytes there are
// not one (a stray continuation byte, an overlong form, a surrogate, a
// character above U+10FFFF, a sequence cut short); its value in character.
constexpr std::size_t Utf8Length(std::string_view text, std::size_t at, uint32_t& character) {
    const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(at);
    std::size_t length = 0;
    uint32_t minimum = 0;
    if (lead < 0x80) {
        character = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        minimum = 0x80;
        character = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        minimum = 0x800;
        character = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        minimum = 0x10000;
        character = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() - at < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        character = (character << 6) | (byte(at + i) & 0x3F);
    }
    if (character < minimum || character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF))
        return 0;
    return length;
}

namespace quote_detail {

inline bool IsControl(uint32_t character) {
    return character < 0x20 || (character >= 0x7F && character <= 0x9F);
}

}  // namespace quote_detail

// The text as a message shows it, without quote marks: "a\nb" gives "a\x0Ab",
// "\xE9t\xE9" gives "\xE9t\xE9", "tab\there\x7F" gives "tab\x09here\x7F",
// and "é 日" stays as it is.
inline std::string Printable(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        uint32_t character = 0;
        const std::size_t length = Utf8Length(text, at, character);
        if (length != 0 && !quote_detail::IsControl(character)) {
            shown.append(text.substr(at, length));
            at += length;
            continue;
        }
        // A control character shows each of its bytes; a byte that starts no
        // character shows alone, and the next byte starts afresh.
        const std::size_t escaped = length != 0 ? length : 1;
        for (std::size_t i = 0; i < escaped; ++i) {
            const auto byte = static_cast<uint8_t>(text[at + i]);
            shown += "\\x";
            shown += digits[byte >> 4];
            shown += digits[byte & 15];
        }
        at += escaped;
    }
    return shown;
}

// Printable(text) in single quotes: 'VIDEO_TS/VTS_01_1.VOB'. The quotes are
// the message's, not the path's: a quote inside the path stays as it is.
inline std::string Quoted(std::string_view text) {
    return '\'' + Printable(text) + '\'';
}

// Printable(text) in double quotes, for the messages that name elements and
// layout fields that way: "VIDEO_TS".
inline std::string DoubleQuoted(std::string_view text) {
    return '"' + Printable(text) + '"';
}

}  // namespace vekudfs
