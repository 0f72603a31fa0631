// The volume records together, as a real reader (udfinfo of udftools) sees
// them: a flat image of the volume structures is composed from the builders
// and read back; the reader must find the volume, its names and its sizes.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "udf/anchor.h"
#include "udf/file_set.h"
#include "udf/integrity.h"
#include "udf/volume_descriptors.h"
#include "udf/volume_recognition.h"

namespace {

// The image's length in sectors. Sector 999 takes the second anchor, so the partition that starts
// at 257 gets 1000 - 257 - 1 = 742 blocks, the number udfinfo must report below.
constexpr uint32_t kSectors = 1000;
// Counted from the start of the partition, not of the disc: block 232 is sector 257 + 232 = 489.
// It has to stay within the partition's 742 blocks, with one more block free after it for the
// terminator.
constexpr uint32_t kFileSetBlock = 232;

class FlatImage {
public:
    // The vector starts out as zeros, so a sector that gets no record reads as zeros.
    FlatImage() : bytes_(static_cast<std::size_t>(kSectors) * kBlockSize) {}
    template <typename T>
    void Put(uint32_t sector, const T& record) {
        // Nothing here checks the range: the sector must be below kSectors, and the record must
        // end within the image. Just sizeof(T) bytes are replaced; what follows them in the sector
        // stays as it was.
        std::memcpy(&bytes_[static_cast<std::size_t>(sector) * kBlockSize], &record, sizeof(T));
    }
    // Seals the record for its sector, then places it there.
    template <typename T>
    void Seal(uint32_t sector, uint32_t location, T& record) {
        ::Seal(record, location);
        // Copied after sealing, so that the image gets the sealed bytes. The record itself is
        // sealed in place, which lets a caller seal one object again for another sector. The
        // leading :: above is needed because this member hides the free function of the same name.
        Put(sector, record);
    }
    bool Save(const std::string& path) const {
        FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr)
            return false;
        const bool written = std::fwrite(bytes_.data(), 1, bytes_.size(), file) == bytes_.size();
        // The file is closed first, even after a short write, and a failure to flush the last
        // buffered bytes counts as a failed save.
        return std::fclose(file) == 0 && written;
    }

private:
    std::vector<uint8_t> bytes_;
};

// Everything the volume records of a build put outside the file entries.
FlatImage ComposeVolume(const char* volumeIdentifier, const char* volumeSetIdentifier) {
    FlatImage image;
    Timestamp now;
    // A fixed time rather than the clock, shared by the primary, integrity and file set records.
    MakeTimestamp(1001505492, now);
    for (const VolumeRecognitionEntry& entry : kVolumeRecognitionSequence) {
        VolumeStructureDescriptor descriptor;
        BuildVolumeStructureDescriptor(descriptor, entry.standardIdentifier);
        // Placed with Put and not Seal: these descriptors have no tag that would record a
        // location.
        image.Put(entry.sector, descriptor);
    }
    PrimaryVolumeDescriptor primary;
    BuildPrimaryVolumeDescriptor(primary, volumeIdentifier, volumeSetIdentifier, now);
    ImplementationUseVolumeDescriptor implementationUse;
    BuildImplementationUseVolumeDescriptor(implementationUse, volumeIdentifier);
    PartitionDescriptor partition;
    BuildPartitionDescriptor(partition, kSectors);
    LogicalVolumeDescriptor logical;
    BuildLogicalVolumeDescriptor(logical, volumeIdentifier, kFileSetBlock);
    UnallocatedSpaceDescriptor unallocated;
    BuildUnallocatedSpaceDescriptor(unallocated);
    TerminatingDescriptor terminating;
    BuildTerminatingDescriptor(terminating);
    // Both sequences hold the same six records, but each copy is sealed with its own sector
    // number. The second pass therefore seals again the objects the first pass has already placed;
    // a plain copy of the main sequence would carry the wrong locations.
    for (uint32_t start : {kMainVdsLocation, kReserveVdsLocation}) {
        image.Seal(start + kPrimaryVolumeDescriptorSlot, start + kPrimaryVolumeDescriptorSlot, primary);
        image.Seal(start + kImplementationUseVolumeDescriptorSlot, start + kImplementationUseVolumeDescriptorSlot,
                   implementationUse);
        image.Seal(start + kPartitionDescriptorSlot, start + kPartitionDescriptorSlot, partition);
        image.Seal(start + kLogicalVolumeDescriptorSlot, start + kLogicalVolumeDescriptorSlot, logical);
        image.Seal(start + kUnallocatedSpaceDescriptorSlot, start + kUnallocatedSpaceDescriptorSlot, unallocated);
        image.Seal(start + kTerminatingDescriptorSlot, start + kTerminatingDescriptorSlot, terminating);
    }
    LogicalVolumeIntegrityDescriptor integrity;
    // The closing 3 and 1 come back from udfinfo as numfiles and numdirs.
    BuildLogicalVolumeIntegrityDescriptor(integrity, now, 18, kSectors, 3, 1);
    image.Seal(kIntegritySequenceLocation, kIntegritySequenceLocation, integrity);
    // The terminator used in both descriptor sequences serves here again, sealed for the sector
    // after the integrity record.
    image.Seal(kIntegritySequenceLocation + 1, kIntegritySequenceLocation + 1, terminating);
    AnchorVolumeDescriptorPointer anchor;
    BuildAnchorVolumeDescriptorPointer(anchor);
    image.Seal(kFirstAnchorSector, kFirstAnchorSector, anchor);
    image.Seal(kSectors - 1, kSectors - 1, anchor);
    FileSetDescriptor fileSet;
    FillFileSetDescriptor(fileSet, kFileSetBlock, volumeIdentifier, now);
    // The two numbers differ here, unlike above: the record lies at sector 489 of the image but is
    // sealed as block 232, since locations inside a partition count from its start.
    image.Seal(kPartitionStart + kFileSetBlock, kFileSetBlock, fileSet);
    image.Seal(kPartitionStart + kFileSetBlock + 1, kFileSetBlock + 1, terminating);
    return image;
}

// udfinfo's "key=value" lines; the "start=" lines are kept whole under "start".
std::multimap<std::string, std::string> ReadWithUdfinfo(const std::string& path) {
    std::multimap<std::string, std::string> fields;
    // The UTF-8 locale makes udfinfo print names in the encoding the tests compare with. The path
    // stands between single quotes, so it must not contain one itself.
    const std::string command = "LC_ALL=C.UTF-8 udfinfo --blocksize=2048 '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return fields;
    char line[1024];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        const std::size_t equals = text.find('=');
        // Tested before the general split, which would cut "start=16, blocks=3, type=VRS" at its
        // first equals sign and lose the key that the extents are compared with.
        if (text.rfind("start=", 0) == 0)
            fields.emplace("start", text);
        else if (equals != std::string::npos)
            fields.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    // pclose waits for the command and returns its wait status, "0" for a normal exit with code 0.
    // If the pipe could not be opened, the map stays empty and "status" reads as missing.
    fields.emplace("status", std::to_string(pclose(pipe)));
    return fields;
}

// An absent key gives "(missing)", so an expectation fails with a readable value instead of
// dereferencing end().
std::string One(const std::multimap<std::string, std::string>& fields, const std::string& key) {
    const auto found = fields.find(key);
    return found == fields.end() ? "(missing)" : found->second;
}

class VolumeReadback : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v udfinfo >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "udfinfo (udftools) is not installed";
        // The process id keeps test runs at the same time from writing each other's image.
        path_ = ::testing::TempDir() + "volume_readback_" + std::to_string(getpid()) + ".img";
    }
    void TearDown() override {
        // After a skip the path is still empty, since SetUp returns before setting it, and there
        // is nothing to remove.
        if (!path_.empty())
            std::remove(path_.c_str());
    }
    std::string path_;
};

TEST_F(VolumeReadback, UdfinfoFindsTheVolumeItsSizesAndItsState) {
    ASSERT_TRUE(ComposeVolume("MY_DISC_2001", "3BB1C2D4________ABC").Save(path_));
    const auto fields = ReadWithUdfinfo(path_);
    EXPECT_EQ(One(fields, "status"), "0");
    EXPECT_EQ(One(fields, "label"), "MY_DISC_2001");
    EXPECT_EQ(One(fields, "vid"), "MY_DISC_2001");
    EXPECT_EQ(One(fields, "lvid"), "MY_DISC_2001");
    EXPECT_EQ(One(fields, "fsid"), "MY_DISC_2001");
    EXPECT_EQ(One(fields, "fullvsid"), "3BB1C2D4________ABC");
    EXPECT_EQ(One(fields, "impid"), "*VEK DVD Emulation");
    EXPECT_EQ(One(fields, "blocksize"), "2048");
    EXPECT_EQ(One(fields, "blocks"), "1000");
    // The whole partition counts as used, 742 blocks with none free, as on a read-only disc.
    EXPECT_EQ(One(fields, "usedblocks"), "742");
    EXPECT_EQ(One(fields, "freeblocks"), "0");
    EXPECT_EQ(One(fields, "numfiles"), "3");
    EXPECT_EQ(One(fields, "numdirs"), "1");
    EXPECT_EQ(One(fields, "udfrev"), "1.02");
    EXPECT_EQ(One(fields, "udfwriterev"), "1.02");
    EXPECT_EQ(One(fields, "integrity"), "closed");
    EXPECT_EQ(One(fields, "accesstype"), "readonly");
    EXPECT_EQ(One(fields, "softwriteprotect"), "yes");
    EXPECT_EQ(One(fields, "hardwriteprotect"), "yes");

    std::vector<std::string> extents;
    // A multimap keeps equal keys in the order they were inserted, so the extents are compared in
    // the order udfinfo printed them.
    for (auto [it, end] = fields.equal_range("start"); it != end; ++it)
        extents.push_back(it->second);
    const std::vector<std::string> expected = {
        "start=16, blocks=3, type=VRS",      "start=48, blocks=16, type=MVDS",
        "start=64, blocks=16, type=RVDS",    "start=96, blocks=1, type=LVID",
        "start=256, blocks=1, type=ANCHOR",  "start=257, blocks=742, type=PSPACE",
        "start=999, blocks=1, type=ANCHOR",
    };
    EXPECT_EQ(extents, expected);
}

TEST_F(VolumeReadback, UdfinfoReadsUtf8NamesAsTheirCharacters) {
    struct Case {
        const char* what;
        const char* name;
        // Null when the name must come back byte for byte as it was given.
        const char* readBack;
    };
    const Case cases[] = {
        {"Latin-1 range, one byte each", "\xC3\x89t\xC3\xA9 2001", "\xC3\x89t\xC3\xA9 2001"},
        {"Greek, 16-bit", "\xCE\x94\xCE\xAF\xCF\x83\xCE\xBA\xCE\xBF\xCF\x82", nullptr},
        {"CJK, 16-bit", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", nullptr},
        // Not UTF-8: the bytes are stored as they are and read as Latin-1.
        {"invalid UTF-8", "\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites the image of the case before. A failed save ends the test, since
        // udfinfo would then read an incomplete image.
        ASSERT_TRUE(ComposeVolume(c.name, "3BB1C2D4________ABC").Save(path_));
        const auto fields = ReadWithUdfinfo(path_);
        // For the invalid name, the three bytes E9 74 E9 come back as five, because each E9 is
        // read as U+00E9 and printed as C3 A9.
        const std::string expected = c.readBack != nullptr ? c.readBack : c.name;
        EXPECT_EQ(One(fields, "vid"), expected);
        EXPECT_EQ(One(fields, "lvid"), expected);
        EXPECT_EQ(One(fields, "fsid"), expected);
    }
}

}  // namespace
