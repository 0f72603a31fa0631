/*
 * Fills in the integrity descriptor that records the volume as closed, with its partition size,
 * file and directory counts and next unique ID; the tag is left for the caller to seal.
 */
#include "udf/integrity.h"

void BuildLogicalVolumeIntegrityDescriptor(LogicalVolumeIntegrityDescriptor& descriptor,
                                           const Timestamp& recordingDateAndTime, uint64_t uniqueId,
                                           uint32_t totalSectors, uint32_t numberOfFiles,
                                           uint32_t numberOfDirectories) {
    descriptor = LogicalVolumeIntegrityDescriptor{};
    descriptor.recordingDateAndTime = recordingDateAndTime;
    descriptor.integrityType = kIntegrityTypeClose;
    descriptor.logicalVolumeContentsUse.uniqueId = uniqueId;
    // Has to agree with the length of both tables: with one 4-byte entry each from byte 80, the
    // implementation use starts at 88.
    descriptor.numberOfPartitions = 1;
    descriptor.lengthOfImplementationUse = sizeof(descriptor.implementationUse);
    // A read-only partition: no free space (OSTA UDF 2.2.6.2).
    descriptor.freeSpaceTable[0] = 0;
    // totalSectors counts the whole volume, not the partition: 1000 sectors give 742 blocks.
    descriptor.sizeTable[0] = PartitionLength(totalSectors);
    IntegrityImplementationUse& use = descriptor.implementationUse;
    SetRegid(use.implementationId, kRegidFlagsNone, kImplementationIdentifier, kImplementationIdentifierSuffix);
    use.numberOfFiles = numberOfFiles;
    use.numberOfDirectories = numberOfDirectories;
    use.minimumUdfReadRevision = kUdfRevision;
    use.minimumUdfWriteRevision = kUdfRevision;
    use.maximumUdfWriteRevision = kUdfRevision;
}
