#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/string.h"
#include "trace/descriptor_dump.h"
#include "trace/dump_text.h"
#include "udf/file_identifier.h"

namespace {

FileIdentifierDescriptor Identifier(const char* name, uint8_t characteristics) {
    FileIdentifierDescriptor descriptor{};
    descriptor.descriptorTag.tagIdentifier = 257;
    descriptor.fileVersionNumber = 1;
    descriptor.fileCharacteristics = characteristics;
    descriptor.icb.extentLength = 2048;
    descriptor.icb.extentLocation.logicalBlockNumber = 36;
    if (name != nullptr) {
        ClearDString(descriptor.fileIdentifier);
        SetDString(descriptor.fileIdentifier, name);
        descriptor.lengthOfFileIdentifier = descriptor.fileIdentifier.bytes[254];
    }
    return descriptor;
}

std::string DumpWithSourceName(const FileIdentifierDescriptor& descriptor, const char* name) {
    const StringView sourceName(name);
    String out;
    DescriptorDump<FileIdentifierDescriptor>(&descriptor, &sourceName).Dump(out, String());
    return std::string(out.CStr(), out.Length());
}

// The parent entry has no name: 0 after its length, nothing after its label.
TEST(FileIdentifierDump, ParentEntry) {
    const FileIdentifierDescriptor parent = Identifier(nullptr, 0x0A);
    EXPECT_EQ(DumpText(parent),
              "{File Identifier}\n"
              "descTag:\n"
              " tagIdent: 257\n tagLocation: 0\n tagSerialNum: 0\n tagChecksum: 0\n descCRC: 0\n"
              " descCRCLength: 0\n descVersion: 0\n"
              "fileVersionNum: 1\n"
              "fileCharacteristics: 0xa\n"
              "lengthFileIdent: 0\n"
              "icb:\n"
              " extLength: 2048\n flags: 0x0\n extLocation: \n  logicalBlockNum: 36\n  parititionReferenceNum: 0\n"
              " impUse: 0 0 0 0 0 0 \n"
              "lengthOfImpUse: 0\n"
              "fileIdent: \n"
              "\n");
}

// Names come back as the UTF-8 text they were made from: compression ID 8
// with bytes of U+0080..U+00FF, and compression ID 16.
TEST(FileIdentifierDump, NamesBackAsUtf8) {
    struct Case {
        const char* name;
        unsigned lengthFileIdent;
    };
    const Case cases[] = {
        {"VIDEO_TS.IFO", 13},
        {"\xC3\xA9.txt", 6},                           // 08 E9 2E 74 78 74
        {"\xCE\xB1\xCE\xB2\xCE\xB3.txt", 15},           // ID 16: 2 bytes for each of 7 characters
        {"\xE6\x98\xA0\xE7\x94\xBB", 5},                // ID 16, CJK
    };
    for (const Case& c : cases) {
        const std::string text = DumpText(Identifier(c.name, 0));
        EXPECT_NE(text.find("\nlengthFileIdent: " + std::to_string(c.lengthFileIdent) + "\n"), std::string::npos)
            << text;
        EXPECT_NE(text.find("\nfileIdent: " + std::string(c.name) + "\n\n"), std::string::npos) << text;
        // The source name changes nothing for names that decode to themselves.
        EXPECT_EQ(DumpWithSourceName(Identifier(c.name, 0), c.name), text);
    }
}

// A name that is not UTF-8 is stored byte for byte. Given the name it came
// from, the dump shows those bytes; without it, the bytes can only be read as
// the characters they stand for under compression ID 8.
TEST(FileIdentifierDump, NameStoredByteForByteShowsItsBytes) {
    const char raw[] = "\xE9t\xE9.txt";
    const FileIdentifierDescriptor descriptor = Identifier(raw, 0);
    ASSERT_EQ(descriptor.lengthOfFileIdentifier, 8);
    EXPECT_NE(DumpWithSourceName(descriptor, raw).find(std::string("\nfileIdent: ") + raw + "\n\n"),
              std::string::npos);
    EXPECT_NE(DumpText(descriptor).find("\nfileIdent: \xC3\xA9t\xC3\xA9.txt\n\n"), std::string::npos);
}

// A source name that the holder does not carry (the name did not fit, so the
// holder is the empty d-string) is not shown.
TEST(FileIdentifierDump, SourceNameThatDidNotFitIsNotShown) {
    const std::string longName(254, 'n');
    const FileIdentifierDescriptor descriptor = Identifier(longName.c_str(), 0);
    ASSERT_EQ(descriptor.lengthOfFileIdentifier, 1);
    const std::string text = DumpWithSourceName(descriptor, longName.c_str());
    EXPECT_NE(text.find("\nlengthFileIdent: 1\n"), std::string::npos);
    EXPECT_NE(text.find("\nfileIdent: \n\n"), std::string::npos) << text;
}

// A directory's identifier keeps only the bytes it writes, with no holder and
// so no length byte: its dump reads L_FI bytes after the fixed part.
std::string DumpRecord(const FileIdentifierRecord& record, const StringView* sourceName) {
    String out;
    DescriptorDump<FileIdentifierRecord>(&record, sourceName).Dump(out, String());
    return std::string(out.CStr(), out.Length());
}

// The same record as a whole descriptor, sealed for block 9 and pointing at
// entry block 36: the bytes written, and the holder's length byte that the
// record does without.
FileIdentifierDescriptor AsDescriptor(FileIdentifierRecord& record) {
    FileIdentifierDescriptor descriptor{};
    std::memcpy(&descriptor, record.PrepareIdentifier(9, 36), record.IdentifierSize());
    const std::size_t lengthByte = sizeof(descriptor.fileIdentifier) - 1;
    descriptor.fileIdentifier.bytes[lengthByte] = descriptor.lengthOfFileIdentifier;
    return descriptor;
}

TEST(FileIdentifierDump, ARecordDumpsAsItsWholeDescriptor) {
    struct Case {
        std::string name;
        bool parent;
        std::string shown;
    };
    const Case cases[] = {
        {"self", true, ""},
        {"VIDEO_TS.IFO", false, "VIDEO_TS.IFO"},
        {"\xC3\xA9.txt", false, "\xC3\xA9.txt"},
        {"\xE6\x98\xA0\xE7\x94\xBB", false, "\xE6\x98\xA0\xE7\x94\xBB"},
        // Stored byte for byte, and shown so given the name it came from.
        {"\xE9t\xE9.txt", false, "\xE9t\xE9.txt"},
        // The longest name: L_FI 254 fills the record to its last byte.
        {std::string(253, 'n'), false, std::string(253, 'n')},
        // Too long: the compression ID alone.
        {std::string(254, 'n'), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.size());
        const StringView sourceName(c.name.c_str());
        FileIdentifierRecord record(sourceName, false, c.parent);
        const FileIdentifierDescriptor whole = AsDescriptor(record);
        const std::string text = DumpRecord(record, &sourceName);
        EXPECT_EQ(text, DumpWithSourceName(whole, c.name.c_str()));
        EXPECT_NE(text.find("\nfileIdent: " + c.shown + "\n\n"), std::string::npos) << text;
        const std::string length = std::to_string(record.Descriptor().lengthOfFileIdentifier);
        EXPECT_NE(text.find("\nlengthFileIdent: " + length + "\n"), std::string::npos);
    }
}

TEST(FileIdentifierDump, SubdirectoryCharacteristicsInLowerCaseHex) {
    EXPECT_NE(DumpText(Identifier("AUDIO_TS", 0x02)).find("\nfileCharacteristics: 0x2\n"), std::string::npos);
}

}  // namespace
