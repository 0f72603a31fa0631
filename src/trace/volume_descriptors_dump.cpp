#include "trace/dump_lines.h"

template <>
String& DescriptorDump<PrimaryVolumeDescriptor>::Dump(String& out, const String& indent) const {
    const PrimaryVolumeDescriptor& descriptor = *record_;
    AppendHeading(out, "Primary Volume Descriptor");
    AppendNested(out, indent, "descTag:", descriptor.descriptorTag);
    AppendNumber(out, indent, "volDescSeqNum: ", descriptor.volumeDescriptorSequenceNumber);
    AppendNumber(out, indent, "primaryVolDescNum: ", descriptor.primaryVolumeDescriptorNumber);
    AppendField(out, indent, "volIdent: ", DStringText(descriptor.volumeIdentifier));
    AppendNumber(out, indent, "volSeqNum: ", descriptor.volumeSequenceNumber);
    AppendNumber(out, indent, "maxVolSeqNum: ", descriptor.maximumVolumeSequenceNumber);
    AppendNumber(out, indent, "interchangeLvl: ", descriptor.interchangeLevel);
    AppendNumber(out, indent, "maxInterchangeLvl: ", descriptor.maximumInterchangeLevel);
    AppendNumber(out, indent, "charSetList: ", descriptor.characterSetList);
    AppendNumber(out, indent, "maxCharSetList: ", descriptor.maximumCharacterSetList);
    AppendField(out, indent, "volSetIdent: ", DStringText(descriptor.volumeSetIdentifier));
    AppendNested(out, indent, "descCharSet: ", descriptor.descriptorCharacterSet);
    AppendNested(out, indent, "explanatoryCharSet: ", descriptor.explanatoryCharacterSet);
    AppendNested(out, indent, "volAbstract: ", descriptor.volumeAbstract);
    AppendNested(out, indent, "volCopyright: ", descriptor.volumeCopyrightNotice);
    AppendNested(out, indent, "appIdent: ", descriptor.applicationIdentifier);
    AppendNested(out, indent, "recordingDateAndTime: ", descriptor.recordingDateAndTime);
    AppendNested(out, indent, "impIdent: ", descriptor.implementationIdentifier);
    AppendNumber(out, indent, "predecessorVolDescSeqLocation: ",
                 descriptor.predecessorVolumeDescriptorSequenceLocation);
    AppendNumber(out, indent, "flags: ", descriptor.flags, NumberFormat::HexUpper);
    AppendEnd(out);
    return out;
}

template <>
String& DescriptorDump<LogicalVolumeInformation>::Dump(String& out, const String& indent) const {
    const LogicalVolumeInformation& information = *record_;
    AppendNested(out, indent, "lviCharset: ", information.lviCharset);
    AppendField(out, indent, "logicalVolumeIdentifier: ", DStringText(information.logicalVolumeIdentifier));
    AppendField(out, indent, "lvInfo1: ", DStringText(information.lvInfo1));
    AppendField(out, indent, "lvInfo2: ", DStringText(information.lvInfo2));
    AppendField(out, indent, "lvInfo3: ", DStringText(information.lvInfo3));
    AppendNested(out, indent, "implementationID: ", information.implementationId);
    return out;
}

template <>
String& DescriptorDump<ImplementationUseVolumeDescriptor>::Dump(String& out, const String& indent) const {
    const ImplementationUseVolumeDescriptor& descriptor = *record_;
    AppendHeading(out, "Implementation Use Volume Descriptor");
    AppendNested(out, indent, "descTag:", descriptor.descriptorTag);
    AppendNumber(out, indent, "volDescSeqNum: ", descriptor.volumeDescriptorSequenceNumber);
    AppendNested(out, indent, "impIdent:", descriptor.implementationIdentifier);
    AppendNested(out, indent, "impUse:", descriptor.implementationUse);
    AppendEnd(out);
    return out;
}

template <>
String& DescriptorDump<PartitionDescriptor>::Dump(String& out, const String& indent) const {
    const PartitionDescriptor& descriptor = *record_;
    AppendHeading(out, "Partition Descriptor");
    AppendNested(out, indent, "descTag:", descriptor.descriptorTag);
    AppendNumber(out, indent, "volDescSeqNum: ", descriptor.volumeDescriptorSequenceNumber);
    AppendNumber(out, indent, "partitionFlags: ", descriptor.partitionFlags, NumberFormat::HexUpper);
    AppendNumber(out, indent, "partitionNumber: ", descriptor.partitionNumber);
    AppendNested(out, indent, "partitionContents:", descriptor.partitionContents);
    AppendNumber(out, indent, "accessType: ", descriptor.accessType);
    AppendNumber(out, indent, "partitionStartingLocation: ", descriptor.partitionStartingLocation);
    AppendNumber(out, indent, "partitionLength: ", descriptor.partitionLength);
    AppendNested(out, indent, "impIdent:", descriptor.implementationIdentifier);
    AppendEnd(out);
    return out;
}

template <>
String& DescriptorDump<Type1PartitionMap>::Dump(String& out, const String& indent) const {
    const Type1PartitionMap& map = *record_;
    AppendNumber(out, indent, "partitionMapType: ", map.partitionMapType);
    AppendNumber(out, indent, "partitionMapLength: ", map.partitionMapLength);
    AppendNumber(out, indent, "volSeqNum: ", map.volumeSequenceNumber);
    AppendNumber(out, indent, "partitionNum: ", map.partitionNumber);
    return out;
}

template <>
String& DescriptorDump<LogicalVolumeDescriptor>::Dump(String& out, const String& indent) const {
    const LogicalVolumeDescriptor& descriptor = *record_;
    // The descriptor character set and the implementation use area are left out.
    AppendHeading(out, "Logical Volume Descriptor");
    AppendNested(out, indent, "descTag:", descriptor.descriptorTag);
    AppendNumber(out, indent, "volDescSeqNum: ", descriptor.volumeDescriptorSequenceNumber);
    AppendField(out, indent, "logicalVolIdent: ", DStringText(descriptor.logicalVolumeIdentifier));
    AppendNumber(out, indent, "logicalBlockSize: ", descriptor.logicalBlockSize);
    AppendNested(out, indent, "domainIdent: ", descriptor.domainIdentifier);
    AppendNested(out, indent, "logicalVolContentsUse: ", descriptor.logicalVolumeContentsUse);
    AppendNumber(out, indent, "mapTableLength: ", descriptor.mapTableLength);
    AppendNumber(out, indent, "numPartitionMaps: ", descriptor.numberOfPartitionMaps);
    AppendNested(out, indent, "impIdent: ", descriptor.implementationIdentifier);
    AppendNested(out, indent, "integritySeqExt: ", descriptor.integritySequenceExtent);
    AppendNested(out, indent, "partitionMap: ", descriptor.partitionMaps[0]);
    AppendEnd(out);
    return out;
}

template <>
String& DescriptorDump<UnallocatedSpaceDescriptor>::Dump(String& out, const String& indent) const {
    const UnallocatedSpaceDescriptor& descriptor = *record_;
    AppendHeading(out, "Unallocated Space Descriptor");
    AppendNested(out, indent, "descTag:", descriptor.descriptorTag);
    AppendNumber(out, indent, "volDescSeqNum: ", descriptor.volumeDescriptorSequenceNumber);
    AppendNumber(out, indent, "numAllocDescs: ", descriptor.numberOfAllocationDescriptors);
    AppendEnd(out);
    return out;
}

template <>
String& DescriptorDump<TerminatingDescriptor>::Dump(String& out, const String& indent) const {
    AppendHeading(out, "Terminating Descriptor");
    AppendNested(out, indent, "descTag: ", record_->descriptorTag);
    AppendEnd(out);
    return out;
}
