#include "udf/file_identifier.h"

#include "udf/file_entry.h"

namespace {

constexpr uint16_t kFileVersionNumber = 1;
constexpr uint16_t kDescriptorVersion = 2;
constexpr uint16_t kTagSerialNumber = 1;

}  // namespace

FileIdentifierRecord::FileIdentifierRecord(FileEntryNode* target, bool parent)
    : descriptor_(), target_(target) {
    DescriptorTag& tag = descriptor_.descriptorTag;
    tag.tagIdentifier = static_cast<uint16_t>(TagId::FileIdentifierDescriptor);
    tag.descriptorVersion = kDescriptorVersion;
    tag.tagSerialNumber = kTagSerialNumber;
    descriptor_.fileVersionNumber = kFileVersionNumber;
    descriptor_.icb.extentLength = kBlockSize;
    descriptor_.icb.extentLocation.partitionReferenceNumber = 0;
    descriptor_.lengthOfImplementationUse = 0;
    uint8_t characteristics = target->IsDirectoryNode() ? kFileCharacteristicDirectory : 0;
    if (parent) {
        // The parent entry has no name (ECMA-167 4/14.4.4): L_FI 0, holder all zero.
        characteristics |= kFileCharacteristicParent;
        descriptor_.lengthOfFileIdentifier = 0;
    } else {
        // A name that does not fit leaves the empty d-string: the compression ID alone.
        ClearDString(descriptor_.fileIdentifier);
        SetDString(descriptor_.fileIdentifier, target->Path().Leaf());
        descriptor_.lengthOfFileIdentifier = descriptor_.fileIdentifier.bytes[sizeof(descriptor_.fileIdentifier) - 1];
    }
    descriptor_.fileCharacteristics = characteristics;
}

uint32_t FileIdentifierRecord::IdentifierSize() const {
    // ECMA-167 4/14.4.9: padding to a multiple of four bytes.
    return (kFileIdentifierFixedSize + descriptor_.lengthOfFileIdentifier + 3) & ~uint32_t{3};
}

const void* FileIdentifierRecord::PrepareIdentifier(uint32_t location) {
    descriptor_.icb.extentLocation.logicalBlockNumber = target_->EntryBlock();
    const uint8_t* bytes = static_cast<const uint8_t*>(static_cast<const void*>(&descriptor_));
    FinalizeTag(descriptor_.descriptorTag, TagId::FileIdentifierDescriptor, location,
                bytes + sizeof(DescriptorTag), static_cast<uint16_t>(IdentifierSize() - sizeof(DescriptorTag)));
    return &descriptor_;
}
