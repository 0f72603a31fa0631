#include <cstring>

#include "trace/dump_lines.h"

namespace {

// The name in the holder: the source name when the holder carries its bytes
// unchanged under compression ID 8, else the holder decoded. A UTF-8 name
// with characters above U+007F is stored shorter than its UTF-8 bytes, so only
// an ASCII name (which decodes to itself) or a name stored byte for byte
// matches.
String IdentifierText(const DString<255>& holder, const StringView* sourceName) {
    const uint8_t* bytes = holder.bytes;
    const std::size_t count = bytes[sizeof(holder.bytes) - 1];
    if (sourceName != nullptr && count >= 1 && bytes[0] == kCompressionId8 &&
        count - 1 == sourceName->Length() && std::memcmp(bytes + 1, sourceName->CStr(), count - 1) == 0)
        return String(*sourceName);
    return DStringText(holder);
}

}  // namespace

String& DescriptorDump<FileIdentifierDescriptor>::Dump(String& out, const String& indent) const {
    const FileIdentifierDescriptor& descriptor = *record_;
    AppendHeading(out, "File Identifier");
    AppendNested(out, indent, "descTag:", descriptor.descriptorTag);
    AppendNumber(out, indent, "fileVersionNum: ", descriptor.fileVersionNumber);
    AppendNumber(out, indent, "fileCharacteristics: ", descriptor.fileCharacteristics, NumberFormat::Hex);
    AppendNumber(out, indent, "lengthFileIdent: ", descriptor.lengthOfFileIdentifier);
    AppendNested(out, indent, "icb:", descriptor.icb);
    AppendNumber(out, indent, "lengthOfImpUse: ", descriptor.lengthOfImplementationUse);
    AppendField(out, indent, "fileIdent: ", IdentifierText(descriptor.fileIdentifier, sourceName_));
    AppendEnd(out);
    return out;
}
