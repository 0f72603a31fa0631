#include "trace/dump_lines.h"

void AppendText(String& out, const StringView& text) {
    const unsigned need = out.Length() + text.Length();
    if (need >= out.Capacity())
        out.Reserve(2 * need);
    out.Append(text);
}

void AppendHeading(String& out, const char* heading) {
    AppendText(out, StringView("{"));
    AppendText(out, StringView(heading));
    AppendText(out, StringView("}\n"));
}

void AppendEnd(String& out) {
    AppendText(out, StringView("\n"));
}

void AppendField(String& out, const String& indent, const char* label, const StringView& value) {
    AppendText(out, indent);
    AppendText(out, StringView(label));
    AppendText(out, value);
    AppendText(out, StringView("\n"));
}

void AppendNumber(String& out, const String& indent, const char* label, unsigned value, const char* format) {
    AppendField(out, indent, label, String(value, format));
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
