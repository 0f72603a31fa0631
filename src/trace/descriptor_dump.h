#pragma once

#include "foundation/string.h"
#include "udf/anchor.h"
#include "udf/file_entry.h"
#include "udf/file_identifier.h"
#include "udf/file_set.h"
#include "udf/integrity.h"
#include "udf/primitives.h"
#include "udf/volume_descriptors.h"
#include "udf/volume_recognition.h"

// The start of a file's data as the trace shows it: the file's path below the
// source root ("/" separated, starting with "/").
struct FileDataStart {
    StringView belowRoot;
};

// A file entry's fixed part and its count allocation descriptors, wherever
// their bytes lie (a FileEntryRecord, or the trace's copy of one).
struct FileEntryView {
    const FileEntry* fields;
    const ShortAd* descriptors;
    uint32_t count;
};

// A file identifier's fixed part and its L_FI bytes, with the name it was made
// from (see DescriptorDump<FileIdentifierDescriptor>), or null for none.
struct FileIdentifierView {
    const FileIdentifierFixedPart* fields;
    const uint8_t* identifier;
    const StringView* sourceName;
};

// The readable text of one record, field by field. A dump refers to the
// record (it copies nothing) and appends one line per field to an output
// text: the indent, the field's label, its value and "\n". A nested record is
// introduced by a line with its label alone and dumped with the indent
// extended by one blank. A top-level dump (a record the trace lists) starts
// with its heading in braces and ends with an empty line; a nested dump ends
// with its last field.
template <typename Record>
class DescriptorDump {
public:
    explicit DescriptorDump(const Record* record) : record_(record) {}

    // Appends the record's lines to out; returns out.
    String& Dump(String& out, const String& indent) const;

private:
    const Record* record_;
};

// A file identifier's name is decoded from the descriptor's holder. Given the
// name the identifier was made from, the dump shows that name instead when the
// holder carries its bytes unchanged: a name that is not UTF-8 was stored byte
// for byte, and decoding would turn its bytes into other characters.
template <>
class DescriptorDump<FileIdentifierDescriptor> {
public:
    explicit DescriptorDump(const FileIdentifierDescriptor* record, const StringView* sourceName = nullptr)
        : record_(record), sourceName_(sourceName) {}

    String& Dump(String& out, const String& indent) const;

private:
    const FileIdentifierDescriptor* record_;
    const StringView* sourceName_;
};

// The same for a directory's identifier, which keeps only the bytes written:
// its File Identifier is the L_FI bytes after the fixed part.
template <>
class DescriptorDump<FileIdentifierRecord> {
public:
    explicit DescriptorDump(const FileIdentifierRecord* record, const StringView* sourceName = nullptr)
        : record_(record), sourceName_(sourceName) {}

    String& Dump(String& out, const String& indent) const;

private:
    const FileIdentifierRecord* record_;
    const StringView* sourceName_;
};

// Nested records (primitives_dump.cpp and the dump files of their records).
template <> String& DescriptorDump<DescriptorTag>::Dump(String& out, const String& indent) const;
template <> String& DescriptorDump<IcbTag>::Dump(String& out, const String& indent) const;
template <> String& DescriptorDump<Timestamp>::Dump(String& out, const String& indent) const;
template <> String& DescriptorDump<Charspec>::Dump(String& out, const String& indent) const;
template <> String& DescriptorDump<ExtentAd>::Dump(String& out, const String& indent) const;
template <> String& DescriptorDump<ShortAd>::Dump(String& out, const String& indent) const;
template <> String& DescriptorDump<LongAd>::Dump(String& out, const String& indent) const;
template <> String& DescriptorDump<LbAddr>::Dump(String& out, const String& indent) const;
template <> String& DescriptorDump<Regid>::Dump(String& out, const String& indent) const;
template <> String& DescriptorDump<Type1PartitionMap>::Dump(String& out, const String& indent) const;
template <> String& DescriptorDump<LogicalVolumeInformation>::Dump(String& out, const String& indent) const;
template <> String& DescriptorDump<IntegrityImplementationUse>::Dump(String& out, const String& indent) const;

// Top-level records.
template <> String& DescriptorDump<VolumeStructureDescriptor>::Dump(String& out, const String& indent) const;
template <> String& DescriptorDump<AnchorVolumeDescriptorPointer>::Dump(String& out, const String& indent) const;
template <> String& DescriptorDump<PrimaryVolumeDescriptor>::Dump(String& out, const String& indent) const;
template <>
String& DescriptorDump<ImplementationUseVolumeDescriptor>::Dump(String& out, const String& indent) const;
template <> String& DescriptorDump<PartitionDescriptor>::Dump(String& out, const String& indent) const;
template <> String& DescriptorDump<LogicalVolumeDescriptor>::Dump(String& out, const String& indent) const;
template <> String& DescriptorDump<UnallocatedSpaceDescriptor>::Dump(String& out, const String& indent) const;
template <> String& DescriptorDump<TerminatingDescriptor>::Dump(String& out, const String& indent) const;
template <>
String& DescriptorDump<LogicalVolumeIntegrityDescriptor>::Dump(String& out, const String& indent) const;
template <> String& DescriptorDump<FileSetDescriptor>::Dump(String& out, const String& indent) const;
template <> String& DescriptorDump<FileEntryRecord>::Dump(String& out, const String& indent) const;
template <> String& DescriptorDump<FileEntryView>::Dump(String& out, const String& indent) const;
template <> String& DescriptorDump<FileIdentifierView>::Dump(String& out, const String& indent) const;
template <> String& DescriptorDump<FileDataStart>::Dump(String& out, const String& indent) const;
