#include <cstring>

#include "trace/dump_lines.h"

namespace {

// The name in a File Identifier of count bytes: the source name when the
// identifier carries its bytes unchanged under compression ID 8, else the
// identifier decoded. A UTF-8 name with characters above U+007F is stored
// shorter than its UTF-8 bytes, so only an ASCII name (which decodes to
// itself) or a name stored byte for byte matches.
String IdentifierText(const uint8_t* bytes, std::size_t count, const StringView* sourceName) {
    if (sourceName != nullptr && count >= 1 && bytes[0] == kCompressionId8 &&
        count - 1 == sourceName->Length() && std::memcmp(bytes + 1, sourceName->CStr(), count - 1) == 0)
        return String(*sourceName);
    return DecodeDStringText(bytes, count);
}

// The lines of either form: fields is the fixed part (the same fields in
// both), identifier the count bytes of the File Identifier.
template <typename Fields>
String& DumpIdentifier(String& out, const String& indent, const Fields& fields, const uint8_t* identifier,
                       std::size_t count, const StringView* sourceName) {
    AppendHeading(out, "File Identifier");
    AppendNested(out, indent, "descTag:", fields.descriptorTag);
    AppendNumber(out, indent, "fileVersionNum: ", fields.fileVersionNumber);
    AppendNumber(out, indent, "fileCharacteristics: ", fields.fileCharacteristics, NumberFormat::Hex);
    AppendNumber(out, indent, "lengthFileIdent: ", fields.lengthOfFileIdentifier);
    AppendNested(out, indent, "icb:", fields.icb);
    AppendNumber(out, indent, "lengthOfImpUse: ", fields.lengthOfImplementationUse);
    AppendField(out, indent, "fileIdent: ", IdentifierText(identifier, count, sourceName));
    AppendEnd(out);
    return out;
}

}  // namespace

String& DescriptorDump<FileIdentifierDescriptor>::Dump(String& out, const String& indent) const {
    // The holder is counted by its length byte, at its end (ECMA-167 1/7.2.12).
    const DString<255>& holder = record_->fileIdentifier;
    std::size_t count = holder.bytes[sizeof(holder.bytes) - 1];
    if (count > kMaxFileIdentifierLength)
        count = kMaxFileIdentifierLength;
    return DumpIdentifier(out, indent, *record_, holder.bytes, count, sourceName_);
}

String& DescriptorDump<FileIdentifierRecord>::Dump(String& out, const String& indent) const {
    const FileIdentifierView view{&record_->Descriptor(), record_->FileIdentifier(), sourceName_};
    return DescriptorDump<FileIdentifierView>(&view).Dump(out, indent);
}

template <>
String& DescriptorDump<FileIdentifierView>::Dump(String& out, const String& indent) const {
    // A record keeps no length byte: its File Identifier is L_FI bytes long,
    // which is what the holder's length byte would say.
    const FileIdentifierFixedPart& fields = *record_->fields;
    return DumpIdentifier(out, indent, fields, record_->identifier, fields.lengthOfFileIdentifier,
                          record_->sourceName);
}
