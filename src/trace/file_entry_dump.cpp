/*
 * Writes the lines of a file entry and its allocation descriptors, and the path shown where a
 * file's data starts. A FileEntryRecord is dumped by way of a FileEntryView, so a record and an
 * entry known only by its parts get the same text. Each call appends to out, which makes the order
 * of the calls the order of the lines, and nested structures add their own lines one blank deeper.
 */
#include "trace/dump_lines.h"

template <>
String& DescriptorDump<FileEntryRecord>::Dump(String& out, const String& indent) const {
    // The view points into the record and copies nothing, so it serves for this call and must not
    // outlive the record.
    const FileEntryView view{&record_->Fields(), &record_->AllocationDescriptor(0),
                             record_->AllocationDescriptorCount()};
    return DescriptorDump<FileEntryView>(&view).Dump(out, indent);
}

template <>
String& DescriptorDump<FileEntryView>::Dump(String& out, const String& indent) const {
    const FileEntry& entry = *record_->fields;
    // Record Display Attributes and Record Length are left out.
    AppendHeading(out, "File Entry");
    AppendNested(out, indent, "descTag:", entry.descriptorTag);
    AppendNested(out, indent, "icbTag:", entry.icbTag);
    AppendNumber(out, indent, "uid: ", entry.uid);
    AppendNumber(out, indent, "gid: ", entry.gid);
    AppendNumber(out, indent, "permissions: ", entry.permissions, NumberFormat::Hex);
    AppendNumber(out, indent, "fileLinkCount: ", entry.fileLinkCount);
    AppendNumber(out, indent, "recordFormat: ", entry.recordFormat);
    // A length of 4 GiB or more loses its upper half here: 4294967301 bytes show as 5.
    AppendNumber(out, indent, "informationLength: ", Low32(entry.informationLength));
    AppendNumber(out, indent, "logicalBlocksRecorded: ", Low32(entry.logicalBlocksRecorded));
    AppendNested(out, indent, "accessTime:", entry.accessTime);
    AppendNested(out, indent, "modificationTime:", entry.modificationTime);
    AppendNested(out, indent, "attrTime:", entry.attributeTime);
    AppendNumber(out, indent, "checkpoint: ", entry.checkpoint);
    AppendNested(out, indent, "extendedAttrICB:", entry.extendedAttributeIcb);
    AppendNested(out, indent, "impIdent:", entry.implementationIdentifier);
    AppendNumber(out, indent, "uniqueID: ", Low32(entry.uniqueId));
    AppendNumber(out, indent, "lengthExtendedAttr: ", entry.lengthOfExtendedAttributes);
    // Shown as stored. How many descriptors are listed below depends on the view's count, not on
    // this length.
    AppendNumber(out, indent, "lengthAllocDescs: ", entry.lengthOfAllocationDescriptors);
    // Every descriptor the record holds, from byte 176 on. An embedded
    // directory's record keeps one there that is never written (its
    // identifiers take that place on disc); it is shown as it is.
    for (uint32_t i = 0; i < record_->count; ++i)
        AppendNested(out, indent, "allocDesc:", record_->descriptors[i]);
    AppendEnd(out);
    return out;
}

template <>
String& DescriptorDump<FileDataStart>::Dump(String& out, const String& indent) const {
    AppendText(out, indent);
    AppendText(out, record_->belowRoot);
    // The first line break ends the path's line, the second leaves the empty line that AppendEnd
    // gives the other dumps.
    AppendText(out, StringView("\n\n"));
    return out;
}
