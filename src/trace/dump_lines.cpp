#include "trace/dump_lines.h"

#include <cstdint>
#include <cstring>

namespace {

// Room for more characters at the end of out: the buffer grows to twice what
// it needs whenever it is full.
void MakeRoom(String& out, unsigned more) {
    const unsigned need = out.Length() + more;
    if (need >= out.Capacity())
        out.Reserve(2 * need);
}

// Copies count bytes, from sizeof(Word) to twice that, as two words that
// overlap.
template <typename Word>
[[gnu::always_inline]] inline void CopyInTwoWords(char* to, const char* from, unsigned count) {
    Word head;
    Word tail;
    std::memcpy(&head, from, sizeof(Word));
    std::memcpy(&tail, from + count - sizeof(Word), sizeof(Word));
    std::memcpy(to, &head, sizeof(Word));
    std::memcpy(to + count - sizeof(Word), &tail, sizeof(Word));
}

// Copies count bytes to to and returns the end. The pieces of a line are
// mostly a few bytes long (indents, labels, numbers): moving them in one or
// two overlapping words is faster than a call.
[[gnu::always_inline]] inline char* CopyPiece(char* to, const char* from, unsigned count) {
    if (count > 16) {
        std::memcpy(to, from, count);
    } else if (count >= 8) {
        CopyInTwoWords<uint64_t>(to, from, count);
    } else if (count >= 4) {
        CopyInTwoWords<uint32_t>(to, from, count);
    } else if (count > 0) {
        to[0] = from[0];
        to[count / 2] = from[count / 2];
        to[count - 1] = from[count - 1];
    }
    return to + count;
}

// indent, label, the count characters of value, "\n", in one piece of out.
void AppendLine(String& out, const String& indent, Label label, const char* value, unsigned count) {
    const unsigned indentLength = indent.Length();
    const unsigned length = indentLength + label.Length() + count + 1;
    MakeRoom(out, length);
    char* at = out.GrowBy(length);
    at = CopyPiece(at, indent.CStr(), indentLength);
    at = CopyPiece(at, label.Text(), label.Length());
    at = CopyPiece(at, value, count);
    *at = '\n';
}

}  // namespace

const String* DeeperIndent(const String& indent) {
    constexpr unsigned kDepths = 8;
    static const String* const deeper = [] {
        static String indents[kDepths];
        for (unsigned depth = 1; depth < kDepths; ++depth)
            indents[depth] = indents[depth - 1] + StringView(" ");
        return indents;
    }();
    const unsigned depth = indent.Length();
    if (depth + 1 >= kDepths)
        return nullptr;
    const char* text = indent.CStr();
    for (unsigned i = 0; i < depth; ++i)
        if (text[i] != ' ')
            return nullptr;
    return &deeper[depth + 1];
}

void AppendText(String& out, const StringView& text) {
    const unsigned length = text.Length();
    MakeRoom(out, length);
    out.AppendCharacters(text.CStr(), length);
}

void AppendHeading(String& out, const char* heading) {
    const unsigned length = static_cast<unsigned>(std::strlen(heading));
    MakeRoom(out, length + 3);
    out.AppendCharacters("{", 1);
    out.AppendCharacters(heading, length);
    out.AppendCharacters("}\n", 2);
}

void AppendEnd(String& out) {
    AppendText(out, StringView("\n"));
}

std::size_t FormatNumber(char* out, unsigned value, NumberFormat format) {
    const char* digits = format == NumberFormat::HexUpper ? "0123456789ABCDEF" : "0123456789abcdef";
    const unsigned base = format == NumberFormat::Decimal ? 10 : 16;
    std::size_t count = 0;
    if (format == NumberFormat::Hex || format == NumberFormat::HexUpper) {
        out[count++] = '0';
        out[count++] = 'x';
    }
    char reversed[10];
    std::size_t length = 0;
    do {
        reversed[length++] = digits[value % base];
        value /= base;
    } while (value != 0);
    while (length > 0)
        out[count++] = reversed[--length];
    return count;
}

void AppendField(String& out, const String& indent, Label label, const StringView& value) {
    AppendLine(out, indent, label, value.CStr(), value.Length());
}

void AppendNumber(String& out, const String& indent, Label label, unsigned value, NumberFormat format) {
    char number[16];
    const std::size_t length = FormatNumber(number, value, format);
    AppendLine(out, indent, label, number, static_cast<unsigned>(length));
}

String FixedText(const uint8_t* bytes, std::size_t size) {
    std::size_t length = 0;
    while (length < size && bytes[length] != 0)
        ++length;
    // String counts 0 as "the whole text": an empty field must stay empty.
    if (length == 0)
        return String();
    return String(static_cast<const char*>(static_cast<const void*>(bytes)), static_cast<int>(length));
}

String DStringText(const uint8_t* field, std::size_t size) {
    return DecodeDString(field, size);
}
