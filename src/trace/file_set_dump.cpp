/*
 * Writes a file set descriptor as one top-level dump: heading, fields, then an empty line. Plain
 * numbers become lines directly, d-string fields are decoded to text first, and structures inside
 * the descriptor are handed to their own dumps through AppendNested.
 */
#include "trace/dump_lines.h"

template <>
String& DescriptorDump<FileSetDescriptor>::Dump(String& out, const String& indent) const {
    const FileSetDescriptor& descriptor = *record_;
    // The heading takes no indent; indent applies to the field lines that follow.
    AppendHeading(out, "File Set Descriptor");
    AppendNested(out, indent, "descTag:", descriptor.descriptorTag);
    // AppendNested writes the label with an empty value, so the blank at the end of this label
    // stays in the output as a trailing blank. The labels are output text: trimming one changes
    // the trace.
    AppendNested(out, indent, "recordingDateAndTime: ", descriptor.recordingDateAndTime);
    AppendNumber(out, indent, "interchangeLvl: ", descriptor.interchangeLevel);
    AppendNumber(out, indent, "maxInterchangeLvl: ", descriptor.maximumInterchangeLevel);
    AppendNumber(out, indent, "charSetList: ", descriptor.characterSetList);
    AppendNumber(out, indent, "maxCharSetList: ", descriptor.maximumCharacterSetList);
    AppendNumber(out, indent, "fileSetNum: ", descriptor.fileSetNumber);
    AppendNumber(out, indent, "fileSetDescNum: ", descriptor.fileSetDescriptorNumber);
    AppendNested(out, indent, "logicalVolIdentCharSet: ", descriptor.logicalVolumeIdentifierCharacterSet);
    // The field's size comes from its DString type, so the decoder gets the whole field, with the
    // length byte it counts by.
    AppendField(out, indent, "logicalVolIdent: ", DStringText(descriptor.logicalVolumeIdentifier));
    AppendNested(out, indent, "fileSetCharSet: ", descriptor.fileSetCharacterSet);
    AppendField(out, indent, "fileSetIdent: ", DStringText(descriptor.fileSetIdentifier));
    AppendField(out, indent, "copyrightFileIdent: ", DStringText(descriptor.copyrightFileIdentifier));
    AppendField(out, indent, "abstractFileIdent: ", DStringText(descriptor.abstractFileIdentifier));
    AppendNested(out, indent, "rootDirectoryICB: ", descriptor.rootDirectoryIcb);
    AppendNested(out, indent, "domainIdent: ", descriptor.domainIdentifier);
    AppendNested(out, indent, "nextExt: ", descriptor.nextExtent);
    AppendNested(out, indent, "streamDirectoryICB: ", descriptor.streamDirectoryIcb);
    AppendEnd(out);
    return out;
}
