/*
 * Writes the small structures that larger descriptors are built from: tags, timestamps, extents,
 * addresses and identifiers. None of these dumps writes a heading or a closing empty line, so they
 * can be nested at any depth, and the caller's indent goes in front of each line. Some nest
 * further themselves, as a LongAd does with its LbAddr. Short byte arrays go through
 * AppendByteList, which puts them on a single line.
 */
#include "trace/dump_lines.h"

namespace {

// Extent Length of a short_ad or long_ad: 30 bits of length under two bits of
// extent type (ECMA-167 4/14.14.1.1).
constexpr uint32_t kExtentLengthMask = 0x3FFFFFFF;
// Shifting an unsigned length by this leaves the two type bits alone, as a number from 0 to 3.
constexpr unsigned kExtentTypeShift = 30;

// Bytes on one line, each in format followed by a blank.
void AppendByteList(String& out, const String& indent, Label label, const uint8_t* bytes,
                    std::size_t count, NumberFormat format) {
    // Lives on the stack, so a list needs no allocation of its own. A byte takes at most five
    // characters, as in "0xFF ", so eight bytes fill 40 of the 128.
    char values[8 * 16];
    std::size_t length = 0;
    // The 16 characters kept free cover the longest number FormatNumber can write (10), its blank
    // and the final zero. A list too long for the buffer is cut off after a whole value.
    for (std::size_t i = 0; i < count && length + 16 < sizeof(values); ++i) {
        length += FormatNumber(values + length, bytes[i], format);
        // The last value gets its blank too: the bytes 0 and 10 in BareHex give "0 a ".
        values[length++] = ' ';
    }
    // The view below is made from the pointer alone, so this zero marks where the text ends. With
    // a count of 0 it makes the value empty.
    values[length] = '\0';
    AppendField(out, indent, label, StringView(values));
}

}  // namespace

template <>
String& DescriptorDump<DescriptorTag>::Dump(String& out, const String& indent) const {
    const DescriptorTag& tag = *record_;
    AppendNumber(out, indent, "tagIdent: ", tag.tagIdentifier);
    AppendNumber(out, indent, "tagLocation: ", tag.tagLocation);
    AppendNumber(out, indent, "tagSerialNum: ", tag.tagSerialNumber);
    AppendNumber(out, indent, "tagChecksum: ", tag.tagChecksum);
    AppendNumber(out, indent, "descCRC: ", tag.descriptorCrc);
    AppendNumber(out, indent, "descCRCLength: ", tag.descriptorCrcLength);
    AppendNumber(out, indent, "descVersion: ", tag.descriptorVersion);
    return out;
}

template <>
String& DescriptorDump<IcbTag>::Dump(String& out, const String& indent) const {
    const IcbTag& icb = *record_;
    AppendNumber(out, indent, "fileType: ", icb.fileType);
    AppendNumber(out, indent, "flags: ", icb.flags, NumberFormat::Hex);
    AppendNumber(out, indent, "numEntries: ", icb.maximumNumberOfEntries);
    // The parent location is written flat, with dotted labels at this indent, rather than nested
    // as an LbAddr, whose labels and depth differ.
    AppendNumber(out, indent, "parentICBLocation.logicalBlockNum: ", icb.parentIcbLocation.logicalBlockNumber);
    AppendNumber(out, indent, "parentICBLocation.partitionReferenceNum: ",
                 icb.parentIcbLocation.partitionReferenceNumber);
    AppendNumber(out, indent, "priorRecordedNumDirectEntries: ", icb.priorRecordedNumberOfDirectEntries);
    AppendNumber(out, indent, "strategyParameter: ", icb.strategyParameter);
    AppendNumber(out, indent, "strategyType: ", icb.strategyType);
    return out;
}

template <>
String& DescriptorDump<Timestamp>::Dump(String& out, const String& indent) const {
    const Timestamp& stamp = *record_;
    AppendNumber(out, indent, "year: ", stamp.year);
    AppendNumber(out, indent, "month: ", stamp.month);
    AppendNumber(out, indent, "day: ", stamp.day);
    AppendNumber(out, indent, "hour: ", stamp.hour);
    AppendNumber(out, indent, "minute: ", stamp.minute);
    AppendNumber(out, indent, "second: ", stamp.second);
    AppendNumber(out, indent, "centiseconds: ", stamp.centiseconds);
    AppendNumber(out, indent, "hundredsOfMicroseconds: ", stamp.hundredsOfMicroseconds);
    AppendNumber(out, indent, "microseconds: ", stamp.microseconds);
    // Type and time zone share this field and are shown as one undivided number.
    AppendNumber(out, indent, "typeAndTimezone: ", stamp.typeAndTimezone);
    return out;
}

template <>
String& DescriptorDump<Charspec>::Dump(String& out, const String& indent) const {
    const Charspec& charspec = *record_;
    AppendNumber(out, indent, "charSetType: ", charspec.characterSetType);
    // The size bounds the search for a zero byte, so text that fills the field completely is still
    // read no further than its end.
    AppendField(out, indent, "charSetInfo: ",
                FixedText(charspec.characterSetInformation, sizeof(charspec.characterSetInformation)));
    return out;
}

template <>
String& DescriptorDump<ExtentAd>::Dump(String& out, const String& indent) const {
    // The length is printed whole, unlike in the two dumps below, which split off the extent type.
    AppendNumber(out, indent, "extLength: ", record_->extentLength);
    AppendNumber(out, indent, "extLocation: ", record_->extentLocation);
    return out;
}

template <>
String& DescriptorDump<ShortAd>::Dump(String& out, const String& indent) const {
    const uint32_t length = record_->extentLength;
    // One stored word gives two lines: 0x40000800 shows an extLength of 2048 and flags of 0x1.
    // Without the mask the type bits would add 1 GiB or more to the length.
    AppendNumber(out, indent, "extLength: ", length & kExtentLengthMask);
    AppendNumber(out, indent, "flags: ", length >> kExtentTypeShift, NumberFormat::HexUpper);
    AppendNumber(out, indent, "extPosition: ", record_->extentPosition);
    return out;
}

template <>
String& DescriptorDump<LongAd>::Dump(String& out, const String& indent) const {
    const uint32_t length = record_->extentLength;
    AppendNumber(out, indent, "extLength: ", length & kExtentLengthMask);
    AppendNumber(out, indent, "flags: ", length >> kExtentTypeShift, NumberFormat::HexUpper);
    // The address goes one level deeper: in a LongAd dumped at one blank, its block number stands
    // at two.
    AppendNested(out, indent, "extLocation: ", record_->extentLocation);
    AppendByteList(out, indent, "impUse: ", record_->implementationUse, sizeof(record_->implementationUse),
                   NumberFormat::BareHex);
    return out;
}

template <>
String& DescriptorDump<LbAddr>::Dump(String& out, const String& indent) const {
    AppendNumber(out, indent, "logicalBlockNum: ", record_->logicalBlockNumber);
    AppendNumber(out, indent, "parititionReferenceNum: ", record_->partitionReferenceNumber);
    return out;
}

template <>
String& DescriptorDump<Regid>::Dump(String& out, const String& indent) const {
    const Regid& regid = *record_;
    AppendNumber(out, indent, "flags: ", regid.flags, NumberFormat::HexUpper);
    // The identifier ends at its first zero byte, or at the end of the field when it has none.
    AppendField(out, indent, "ident: ", FixedText(regid.identifier, sizeof(regid.identifier)));
    // The suffix is shown as raw bytes, zeros included, because its bytes need not be text and a
    // zero among them does not end it.
    AppendByteList(out, indent, "identSuffix: ", regid.identifierSuffix, sizeof(regid.identifierSuffix), NumberFormat::HexUpper);
    return out;
}
