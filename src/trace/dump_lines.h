#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/string.h"
#include "trace/descriptor_dump.h"

// The line forms every dump is made of.

// Appends text, which lies outside out, to out. The buffer grows to twice
// what it needs whenever it is full, so a dump of n characters copies O(n)
// bytes rather than regrowing by the String's 32-byte steps.
void AppendText(String& out, const StringView& text);

// "{heading}\n": the first line of a top-level dump.
void AppendHeading(String& out, const char* heading);
// The empty line that ends a top-level dump.
void AppendEnd(String& out);

// The number formats of the dumps, as printf would write them: "%u", "%x",
// "0x%x" and "0x%X" (hexadecimal without zero padding).
enum class NumberFormat { Decimal, BareHex, Hex, HexUpper };
// Writes value in format at out (at most 10 characters, no terminator);
// returns the count written.
std::size_t FormatNumber(char* out, unsigned value, NumberFormat format);

// A field's label: a string literal, its length counted when compiled.
class Label {
public:
    template <std::size_t N>
    constexpr Label(const char (&text)[N]) : text_(text), length_(N - 1) {}  // NOLINT: implicit by design

    const char* Text() const { return text_; }
    unsigned Length() const { return length_; }

private:
    const char* text_;
    unsigned length_;
};

// indent, label, value, "\n".
void AppendField(String& out, const String& indent, Label label, const StringView& value);
void AppendNumber(String& out, const String& indent, Label label, unsigned value,
                  NumberFormat format = NumberFormat::Decimal);
// A 64-bit field shows its low 32 bits.
inline unsigned Low32(uint64_t value) {
    return static_cast<unsigned>(value & 0xFFFFFFFFu);
}

// A fixed-length text field: its bytes up to the first zero byte or the end.
String FixedText(const uint8_t* bytes, std::size_t size);
// A d-string field of size bytes, back to UTF-8 text (compression ID 8 or 16,
// counted by the length byte, ending early at a zero character).
String DStringText(const uint8_t* field, std::size_t size);
template <std::size_t N>
String DStringText(const DString<N>& field) {
    return DStringText(field.bytes, N);
}

// The indent one blank deeper than indent, kept for the few depths records
// nest to (a trace has millions of nested records); null for an indent that
// is not all blanks or is deeper than those.
const String* DeeperIndent(const String& indent);

// The label's line, then the nested record's lines one blank further in.
template <typename Nested>
void AppendNested(String& out, const String& indent, Label label, const Nested& field) {
    AppendField(out, indent, label, StringView());
    if (const String* deeper = DeeperIndent(indent))
        DescriptorDump<Nested>(&field).Dump(out, *deeper);
    else
        DescriptorDump<Nested>(&field).Dump(out, indent + StringView(" "));
}
