#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/string.h"
#include "udf/constants.h"
#include "udf/primitives.h"

// File set descriptor (ECMA-167 4/14.1, OSTA UDF 2.3.2): at partition block F,
// the first block of the file-set area, followed by a terminating descriptor
// at F + 1 (udf/volume_descriptors.h). 512 bytes written.
struct FileSetDescriptor {
    static constexpr TagId kTagIdentifier = TagId::FileSetDescriptor;
    static constexpr uint16_t kCrcLength = 496;

    DescriptorTag descriptorTag;
    Timestamp recordingDateAndTime;
    Le<uint16_t> interchangeLevel;
    Le<uint16_t> maximumInterchangeLevel;
    Le<uint32_t> characterSetList;
    Le<uint32_t> maximumCharacterSetList;
    Le<uint32_t> fileSetNumber;
    Le<uint32_t> fileSetDescriptorNumber;
    Charspec logicalVolumeIdentifierCharacterSet;
    DString<128> logicalVolumeIdentifier;
    Charspec fileSetCharacterSet;
    DString<32> fileSetIdentifier;
    DString<32> copyrightFileIdentifier;
    DString<32> abstractFileIdentifier;
    LongAd rootDirectoryIcb;
    Regid domainIdentifier;
    LongAd nextExtent;
    // Reserved in ECMA-167 2nd edition; later revisions put the system stream
    // directory ICB here. Zero.
    LongAd streamDirectoryIcb;
    uint8_t reserved[32];
};
static_assert(sizeof(FileSetDescriptor) == 512);
static_assert(offsetof(FileSetDescriptor, recordingDateAndTime) == 16);
static_assert(offsetof(FileSetDescriptor, interchangeLevel) == 28);
static_assert(offsetof(FileSetDescriptor, maximumInterchangeLevel) == 30);
static_assert(offsetof(FileSetDescriptor, characterSetList) == 32);
static_assert(offsetof(FileSetDescriptor, maximumCharacterSetList) == 36);
static_assert(offsetof(FileSetDescriptor, fileSetNumber) == 40);
static_assert(offsetof(FileSetDescriptor, fileSetDescriptorNumber) == 44);
static_assert(offsetof(FileSetDescriptor, logicalVolumeIdentifierCharacterSet) == 48);
static_assert(offsetof(FileSetDescriptor, logicalVolumeIdentifier) == 112);
static_assert(offsetof(FileSetDescriptor, fileSetCharacterSet) == 240);
static_assert(offsetof(FileSetDescriptor, fileSetIdentifier) == 304);
static_assert(offsetof(FileSetDescriptor, copyrightFileIdentifier) == 336);
static_assert(offsetof(FileSetDescriptor, abstractFileIdentifier) == 368);
static_assert(offsetof(FileSetDescriptor, rootDirectoryIcb) == 400);
static_assert(offsetof(FileSetDescriptor, domainIdentifier) == 416);
static_assert(offsetof(FileSetDescriptor, nextExtent) == 448);
static_assert(offsetof(FileSetDescriptor, streamDirectoryIcb) == 464);
static_assert(offsetof(FileSetDescriptor, reserved) == 480);

// The one file set of the volume, named by the volume identifier, its root
// directory's file entry at partition block fileSetBlock + 2. Seal it with
// fileSetBlock (F) before writing.
void FillFileSetDescriptor(FileSetDescriptor& descriptor, uint32_t fileSetBlock, const StringView& volumeIdentifier,
                           const Timestamp& recordingDateAndTime);
