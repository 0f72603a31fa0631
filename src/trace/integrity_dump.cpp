/*
 * Writes the logical volume integrity descriptor and the implementation use nested in it. The
 * descriptor's dump is a top-level one with heading and closing empty line, and it reaches the
 * other through AppendNested, which passes the deeper indent.
 */
#include "trace/dump_lines.h"

template <>
String& DescriptorDump<IntegrityImplementationUse>::Dump(String& out, const String& indent) const {
    const IntegrityImplementationUse& use = *record_;
    AppendNested(out, indent, "implementationID:", use.implementationId);
    AppendNumber(out, indent, "numberOfFiles: ", use.numberOfFiles);
    AppendNumber(out, indent, "numberOfDirectories: ", use.numberOfDirectories);
    // The revisions are shown in hexadecimal without padding, so a stored 0x0102 reads "0x102".
    AppendNumber(out, indent, "minUDFReadRevision: ", use.minimumUdfReadRevision, NumberFormat::HexUpper);
    AppendNumber(out, indent, "minUDFWriteRevision: ", use.minimumUdfWriteRevision, NumberFormat::HexUpper);
    AppendNumber(out, indent, "maxUDFWriteRevision: ", use.maximumUdfWriteRevision, NumberFormat::HexUpper);
    // No AppendEnd here: these lines stand inside the integrity descriptor's dump, and an empty
    // line would split it.
    return out;
}

template <>
String& DescriptorDump<LogicalVolumeIntegrityDescriptor>::Dump(String& out, const String& indent) const {
    const LogicalVolumeIntegrityDescriptor& descriptor = *record_;
    AppendHeading(out, "Logical Volume Integrity Descriptor");
    AppendNested(out, indent, "descTag:", descriptor.descriptorTag);
    AppendNested(out, indent, "recordingDateAndTime:", descriptor.recordingDateAndTime);
    AppendNumber(out, indent, "integrityType: ", descriptor.integrityType);
    AppendNested(out, indent, "nextIntegrityExt:", descriptor.nextIntegrityExtent);
    // The low 32 bits are shown: an ID of 0x100000010 reads 16.
    AppendNumber(out, indent, "lobicalVolContentsUse.uniqueID: ", Low32(descriptor.logicalVolumeContentsUse.uniqueId));
    AppendNumber(out, indent, "numOfPartitions: ", descriptor.numberOfPartitions);
    AppendNumber(out, indent, "lengthOfImpUse: ", descriptor.lengthOfImplementationUse);
    // The first element of each table is shown, whatever numberOfPartitions holds.
    AppendNumber(out, indent, "freeSpaceTable: ", descriptor.freeSpaceTable[0]);
    AppendNumber(out, indent, "sizeTable: ", descriptor.sizeTable[0]);
    AppendNested(out, indent, "impUse:", descriptor.implementationUse);
    AppendEnd(out);
    return out;
}
