#include "udf/volume_descriptors.h"

void BuildPrimaryVolumeDescriptor(PrimaryVolumeDescriptor& descriptor, const StringView& volumeIdentifier,
                                  const StringView& volumeSetIdentifier, const Timestamp& recordingDateAndTime) {
    descriptor = PrimaryVolumeDescriptor{};
    descriptor.volumeDescriptorSequenceNumber = kPrimaryVolumeDescriptorSlot;
    descriptor.primaryVolumeDescriptorNumber = 0;
    ClearDString(descriptor.volumeIdentifier);
    SetDString(descriptor.volumeIdentifier, volumeIdentifier);
    descriptor.volumeSequenceNumber = 1;
    descriptor.maximumVolumeSequenceNumber = 1;
    // Level 2: one volume in the set (ECMA-167 3/11).
    descriptor.interchangeLevel = 2;
    descriptor.maximumInterchangeLevel = 2;
    // Bit 0: CS0 only (OSTA UDF 2.2.2.5).
    descriptor.characterSetList = 1;
    descriptor.maximumCharacterSetList = 1;
    ClearDString(descriptor.volumeSetIdentifier);
    SetDString(descriptor.volumeSetIdentifier, volumeSetIdentifier);
    SetOstaCharspec(descriptor.descriptorCharacterSet);
    SetOstaCharspec(descriptor.explanatoryCharacterSet);
    descriptor.recordingDateAndTime = recordingDateAndTime;
    SetRegid(descriptor.implementationIdentifier, kRegidFlagsNone, kImplementationIdentifier,
             kImplementationIdentifierSuffix);
}

void BuildImplementationUseVolumeDescriptor(ImplementationUseVolumeDescriptor& descriptor,
                                            const StringView& volumeIdentifier) {
    descriptor = ImplementationUseVolumeDescriptor{};
    descriptor.volumeDescriptorSequenceNumber = kImplementationUseVolumeDescriptorSlot;
    SetRegid(descriptor.implementationIdentifier, kRegidInitialFlags, kLvInfoIdentifier, kLvInfoIdentifierSuffix);
    LogicalVolumeInformation& information = descriptor.implementationUse;
    SetOstaCharspec(information.lviCharset);
    ClearDString(information.logicalVolumeIdentifier);
    SetDString(information.logicalVolumeIdentifier, volumeIdentifier);
    ClearDString(information.lvInfo1);
    ClearDString(information.lvInfo2);
    ClearDString(information.lvInfo3);
    SetRegid(information.implementationId, kRegidFlagsNone, kImplementationIdentifier,
             kImplementationIdentifierSuffix);
}

void BuildPartitionDescriptor(PartitionDescriptor& descriptor, uint32_t totalSectors) {
    descriptor = PartitionDescriptor{};
    descriptor.volumeDescriptorSequenceNumber = kPartitionDescriptorSlot;
    descriptor.partitionFlags = kPartitionFlagAllocated;
    descriptor.partitionNumber = 0;
    SetRegid(descriptor.partitionContents, kRegidInitialFlags, kNsr02Identifier, kNsr02IdentifierSuffix);
    descriptor.accessType = kPartitionAccessReadOnly;
    descriptor.partitionStartingLocation = kPartitionStart;
    descriptor.partitionLength = PartitionLength(totalSectors);
    SetRegid(descriptor.implementationIdentifier, kRegidFlagsNone, kImplementationIdentifier,
             kImplementationIdentifierSuffix);
}

void BuildLogicalVolumeDescriptor(LogicalVolumeDescriptor& descriptor, const StringView& volumeIdentifier,
                                  uint32_t fileSetBlock) {
    descriptor = LogicalVolumeDescriptor{};
    descriptor.volumeDescriptorSequenceNumber = kLogicalVolumeDescriptorSlot;
    SetOstaCharspec(descriptor.descriptorCharacterSet);
    ClearDString(descriptor.logicalVolumeIdentifier);
    SetDString(descriptor.logicalVolumeIdentifier, volumeIdentifier);
    descriptor.logicalBlockSize = kBlockSize;
    SetRegid(descriptor.domainIdentifier, kRegidFlagsNone, kDomainIdentifier, kDomainIdentifierSuffix);
    // The file set descriptor and its terminating descriptor.
    descriptor.logicalVolumeContentsUse.extentLength = kFileSetExtentLength;
    descriptor.logicalVolumeContentsUse.extentLocation.logicalBlockNumber = fileSetBlock;
    descriptor.logicalVolumeContentsUse.extentLocation.partitionReferenceNumber = 0;
    descriptor.mapTableLength = sizeof(descriptor.partitionMaps);
    descriptor.numberOfPartitionMaps = 1;
    SetRegid(descriptor.implementationIdentifier, kRegidFlagsNone, kImplementationIdentifier,
             kImplementationIdentifierSuffix);
    descriptor.integritySequenceExtent.extentLength = kIntegritySequenceLength;
    descriptor.integritySequenceExtent.extentLocation = kIntegritySequenceLocation;
    Type1PartitionMap& map = descriptor.partitionMaps[0];
    map.partitionMapType = 1;
    map.partitionMapLength = sizeof(Type1PartitionMap);
    map.volumeSequenceNumber = 1;
    map.partitionNumber = 0;
}

void BuildUnallocatedSpaceDescriptor(UnallocatedSpaceDescriptor& descriptor) {
    descriptor = UnallocatedSpaceDescriptor{};
    descriptor.volumeDescriptorSequenceNumber = kUnallocatedSpaceDescriptorSlot;
    descriptor.numberOfAllocationDescriptors = 0;
}

void BuildTerminatingDescriptor(TerminatingDescriptor& descriptor) {
    descriptor = TerminatingDescriptor{};
}
