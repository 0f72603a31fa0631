#include "trace/dump_lines.h"

#include <cstring>

namespace {

// Room for one line: an indent of a few blanks, the longest label (41
// characters) and the longest value (a 255-byte name holder decoded to
// UTF-8). A longer line is appended in pieces.
constexpr std::size_t kLineRoom = 1024;

// A view of characters whose count is known already, so that the view does
// not count them again: a trace is millions of short lines.
class CountedView : public StringView {
public:
    CountedView(const char* text, std::size_t length) : StringView(&characters_), characters_(const_cast<char*>(text)) {
        length_ = static_cast<unsigned>(length);
    }
    CountedView(const CountedView&) = delete;
    CountedView& operator=(const CountedView&) = delete;

private:
    char* characters_;
};

// A line put together in place, so that it reaches the String in one append.
class Line {
public:
    bool Put(const char* text, std::size_t length) {
        if (length > kLineRoom - 1 - length_)
            return false;
        std::memcpy(characters_ + length_, text, length);
        length_ += length;
        return true;
    }
    bool Put(const StringView& text) { return Put(text.CStr(), text.Length()); }
    bool Put(const char* text) { return Put(text, std::strlen(text)); }
    // Valid while the line is.
    CountedView Text() {
        characters_[length_] = '\0';
        return CountedView(characters_, length_);
    }

private:
    char characters_[kLineRoom];
    std::size_t length_ = 0;
};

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
    const unsigned need = out.Length() + text.Length();
    if (need >= out.Capacity())
        out.Reserve(2 * need);
    out.Append(text);
}

void AppendHeading(String& out, const char* heading) {
    Line line;
    if (line.Put("{", 1) && line.Put(heading) && line.Put("}\n", 2)) {
        AppendText(out, line.Text());
        return;
    }
    AppendText(out, StringView("{"));
    AppendText(out, StringView(heading));
    AppendText(out, StringView("}\n"));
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

void AppendField(String& out, const String& indent, const char* label, const StringView& value) {
    Line line;
    if (line.Put(indent) && line.Put(label) && line.Put(value) && line.Put("\n", 1)) {
        AppendText(out, line.Text());
        return;
    }
    AppendText(out, indent);
    AppendText(out, StringView(label));
    AppendText(out, value);
    AppendText(out, StringView("\n"));
}

void AppendNumber(String& out, const String& indent, const char* label, unsigned value, NumberFormat format) {
    char number[16];
    const std::size_t length = FormatNumber(number, value, format);
    number[length] = '\0';
    AppendField(out, indent, label, CountedView(number, length));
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
