#include "udf/file_identifier.h"

#include <cstring>
#include <new>

namespace {

constexpr uint16_t kFileVersionNumber = 1;
constexpr uint16_t kDescriptorVersion = 2;
constexpr uint16_t kTagSerialNumber = 1;

// The File Identifier of an entry into identifier (kMaxFileIdentifierLength
// bytes); returns its length.
std::size_t EncodeIdentifier(const StringView& name, bool parent, uint8_t* identifier) {
    if (parent)
        return 0;
    const std::size_t length = EncodeName(name, identifier, kMaxFileIdentifierLength);
    if (length != 0)
        return length;
    // A name that does not fit leaves the empty d-string: the compression ID alone.
    identifier[0] = kCompressionId8;
    return 1;
}

}  // namespace

uint32_t FileIdentifierLength(const StringView& name, bool parent) {
    // EncodeIdentifier's length, without encoding the name.
    if (parent)
        return 0;
    const std::size_t length = EncodedNameLength(name);
    return length != 0 && length <= kMaxFileIdentifierLength ? static_cast<uint32_t>(length) : 1;
}

FileIdentifierRecord::FileIdentifierRecord(const StringView& name, bool directory, bool parent) {
    // The name first: its encoded length sizes the buffer.
    uint8_t identifier[kMaxFileIdentifierLength];
    const std::size_t length = EncodeIdentifier(name, parent, identifier);
    const uint32_t size = FileIdentifierSizeFor(static_cast<uint32_t>(length));
    bytes_ = new uint8_t[size]();
    fields_ = new (bytes_) FileIdentifierFixedPart();
    std::memcpy(bytes_ + kFileIdentifierFixedSize, identifier, length);

    DescriptorTag& tag = fields_->descriptorTag;
    tag.tagIdentifier = static_cast<uint16_t>(TagId::FileIdentifierDescriptor);
    tag.descriptorVersion = kDescriptorVersion;
    tag.tagSerialNumber = kTagSerialNumber;
    fields_->fileVersionNumber = kFileVersionNumber;
    fields_->icb.extentLength = kBlockSize;
    fields_->icb.extentLocation.partitionReferenceNumber = 0;
    fields_->lengthOfImplementationUse = 0;
    // The parent entry has no name (ECMA-167 4/14.4.4): L_FI 0.
    fields_->lengthOfFileIdentifier = static_cast<uint8_t>(length);
    uint8_t characteristics = directory ? kFileCharacteristicDirectory : 0;
    if (parent)
        characteristics |= kFileCharacteristicParent;
    fields_->fileCharacteristics = characteristics;
}

FileIdentifierRecord::~FileIdentifierRecord() {
    delete[] bytes_;
}

const void* FileIdentifierRecord::PrepareIdentifier(uint32_t location, uint32_t entryBlock) {
    fields_->icb.extentLocation.logicalBlockNumber = entryBlock;
    FinalizeTag(fields_->descriptorTag, TagId::FileIdentifierDescriptor, location,
                bytes_ + sizeof(DescriptorTag), static_cast<uint16_t>(IdentifierSize() - sizeof(DescriptorTag)));
    return bytes_;
}
