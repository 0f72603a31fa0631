#pragma once

// What the tests of the file and directory nodes share: host paths in a
// scratch tree, allocation records that live as long as the test, and the
// check of an entry's sealed tag.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "entry/host_path.h"
#include "maker/allocation.h"
#include "maker/entry_node.h"
#include "support/temp_tree.h"
#include "udf/primitives.h"

inline HostPath FolderPath(const std::string& folder) {
    return HostPath(StringView(), folder.c_str(), StringView(), StringView());
}

inline std::vector<uint8_t> BytesOf(const void* data, std::size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(p, p + size);
}

// The tag of bytes: identifier 261, the location, CRC over crcLength bytes
// after the tag, checksum over the other 15 tag bytes.
inline void ExpectEntrySealed(const std::vector<uint8_t>& bytes, uint32_t location, uint16_t crcLength) {
    ASSERT_GE(bytes.size(), 16u + crcLength);
    EXPECT_EQ(bytes[0] | bytes[1] << 8, 261);
    EXPECT_EQ(bytes[2] | bytes[3] << 8, 2) << "descriptor version";
    EXPECT_EQ(bytes[6] | bytes[7] << 8, 1) << "serial number";
    EXPECT_EQ(bytes[10] | bytes[11] << 8, crcLength);
    EXPECT_EQ(static_cast<uint32_t>(bytes[12] | bytes[13] << 8 | bytes[14] << 16 | bytes[15] << 24), location);
    EXPECT_EQ(bytes[8] | bytes[9] << 8, DescriptorCrc(bytes.data() + 16, crcLength));
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i)
        sum += i == 4 ? 0 : bytes[i];
    EXPECT_EQ(bytes[4], sum % 256);
}

// An entry that needs no host file: the targets of identifiers in the tests
// of the directory rules.
class NamedNode : public FileEntryNode {
public:
    NamedNode(const std::string& name, bool directory, AllocationRecord* data)
        : FileEntryNode(HostPath(HostPath(), name.c_str()), data, 1), directory_(directory) {}
    bool IsDirectoryNode() const override { return directory_; }

private:
    bool directory_;
};

class FileEntryTest : public ::testing::Test {
protected:
    AllocationRecord* Record(uint32_t count, uint32_t start) {
        records_.push_back(std::make_unique<AllocationRecord>(count));
        records_.back()->SetStart(start);
        return records_.back().get();
    }
    HostPath InTree(const std::string& name) { return HostPath(FolderPath(tree_.Root()), name.c_str()); }

    TempTree tree_;
    std::vector<std::unique_ptr<AllocationRecord>> records_;
};
