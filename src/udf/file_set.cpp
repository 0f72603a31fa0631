/*
 * Fills in the volume's one file set descriptor from a block number, a name and a time, leaving
 * its tag for the caller to seal afterwards.
 */
#include "udf/file_set.h"

void FillFileSetDescriptor(FileSetDescriptor& descriptor, uint32_t fileSetBlock, const StringView& volumeIdentifier,
                           const Timestamp& recordingDateAndTime) {
    // Zeroes the tag, the next extent and the stream directory ICB, which nothing below sets.
    descriptor = FileSetDescriptor{};
    descriptor.recordingDateAndTime = recordingDateAndTime;
    // Level 3: no restrictions beyond those of OSTA UDF (ECMA-167 4/15).
    descriptor.interchangeLevel = 3;
    descriptor.maximumInterchangeLevel = 3;
    descriptor.characterSetList = 1;
    descriptor.maximumCharacterSetList = 1;
    descriptor.fileSetNumber = 0;
    descriptor.fileSetDescriptorNumber = 0;
    SetOstaCharspec(descriptor.logicalVolumeIdentifierCharacterSet);
    // SetDString writes nothing when the name does not fit, so clearing first leaves a valid empty
    // d-string in that case.
    ClearDString(descriptor.logicalVolumeIdentifier);
    SetDString(descriptor.logicalVolumeIdentifier, volumeIdentifier);
    SetOstaCharspec(descriptor.fileSetCharacterSet);
    ClearDString(descriptor.fileSetIdentifier);
    SetDString(descriptor.fileSetIdentifier, volumeIdentifier);
    // Empty means the compression ID and a length byte of 1, not all zeros.
    ClearDString(descriptor.copyrightFileIdentifier);
    ClearDString(descriptor.abstractFileIdentifier);
    descriptor.rootDirectoryIcb.extentLength = kBlockSize;
    descriptor.rootDirectoryIcb.extentLocation.logicalBlockNumber = fileSetBlock + kRootEntryAfterFileSet;
    descriptor.rootDirectoryIcb.extentLocation.partitionReferenceNumber = 0;
    SetRegid(descriptor.domainIdentifier, kRegidFlagsNone, kDomainIdentifier, kDomainIdentifierSuffix);
}
