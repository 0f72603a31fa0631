/*
 * Checks the text dump of file entries in two ways. One test fills a record by hand and compares
 * the whole dump; the others create files and folders in a temporary tree and let nodes build the
 * record. A node needs its entry block and data run placed and, for a file, its host attributes
 * read before PrepareEntry fills the record that DumpText then reads.
 */
#include <gtest/gtest.h>

#include <string>

#include "entry/host_path.h"
#include "maker/allocation.h"
#include "maker/directory_node.h"
#include "maker/entry_node.h"
#include "maker/identifier_node.h"
#include "support/temp_tree.h"
#include "trace/dump_text.h"
#include "trace/utc_zone.h"
#include "udf/file_entry.h"

namespace {

// Every field set to a value of its own, so a field shown in the wrong place
// shows.
TEST(FileEntryDump, EveryFieldInOrder) {
    FileEntryRecord record;
    // A reference into the record, so what is set through it is what the dump shows.
    FileEntry& entry = record.Fields();
    entry.descriptorTag.tagIdentifier = 261;
    entry.descriptorTag.tagLocation = 33;
    entry.descriptorTag.tagSerialNumber = 1;
    // The record is never sealed, so the dump must print these tag values as they stand and not
    // compute them.
    entry.descriptorTag.tagChecksum = 200;
    entry.descriptorTag.descriptorCrc = 4321;
    entry.descriptorTag.descriptorCrcLength = 168;
    entry.descriptorTag.descriptorVersion = 2;
    entry.icbTag.strategyType = 4;
    entry.icbTag.maximumNumberOfEntries = 1;
    entry.icbTag.fileType = 5;
    entry.icbTag.flags = 0x230;
    entry.uid = 0xFFFFFFFF;
    entry.gid = 0xFFFFFFFE;
    entry.permissions = 0x1084;
    entry.fileLinkCount = 3;
    entry.recordFormat = 9;
    // This value and the record length below have no line in the expected dump, which goes from
    // recordFormat straight to informationLength.
    entry.recordDisplayAttributes = 8;
    entry.recordLength = 7;
    // 64-bit fields show their low 32 bits.
    entry.informationLength = 0x100000005ull;
    entry.logicalBlocksRecorded = 0x200000006ull;
    entry.accessTime.year = 2001;
    entry.modificationTime.year = 2002;
    entry.attributeTime.year = 2003;
    entry.checkpoint = 1;
    SetRegid(entry.implementationIdentifier, 0, "*VEK DVD Emulation", {});
    // Shown as 16, which is 0x10, the low 32 bits again.
    entry.uniqueId = 0x300000010ull;
    entry.lengthOfExtendedAttributes = 0;
    // One allocation descriptor takes 8 bytes, so this length makes the dump show exactly one
    // allocDesc group.
    entry.lengthOfAllocationDescriptors = 8;
    record.AllocationDescriptor(0).extentLength = 5;
    record.AllocationDescriptor(0).extentPosition = 40;
    // Only the years are set, so the rest of each timestamp is 0 and the year alone tells the
    // three apart.
    auto stamp = [](const char* year) {
        return std::string(" year: ") + year +
               "\n month: 0\n day: 0\n hour: 0\n minute: 0\n second: 0\n centiseconds: 0\n"
               " hundredsOfMicroseconds: 0\n microseconds: 0\n typeAndTimezone: 0\n";
    };
    EXPECT_EQ(DumpText(record),
              "{File Entry}\n"
              "descTag:\n"
              " tagIdent: 261\n tagLocation: 33\n tagSerialNum: 1\n tagChecksum: 200\n descCRC: 4321\n"
              " descCRCLength: 168\n descVersion: 2\n"
              "icbTag:\n"
              " fileType: 5\n flags: 0x230\n numEntries: 1\n parentICBLocation.logicalBlockNum: 0\n"
              " parentICBLocation.partitionReferenceNum: 0\n priorRecordedNumDirectEntries: 0\n"
              " strategyParameter: 0\n strategyType: 4\n"
              "uid: 4294967295\n"
              "gid: 4294967294\n"
              "permissions: 0x1084\n"
              "fileLinkCount: 3\n"
              "recordFormat: 9\n"
              "informationLength: 5\n"
              "logicalBlocksRecorded: 6\n"
              "accessTime:\n" + stamp("2001") +
              "modificationTime:\n" + stamp("2002") +
              "attrTime:\n" + stamp("2003") +
              "checkpoint: 1\n"
              "extendedAttrICB:\n"
              " extLength: 0\n flags: 0x0\n extLocation: \n  logicalBlockNum: 0\n  parititionReferenceNum: 0\n"
              " impUse: 0 0 0 0 0 0 \n"
              "impIdent:\n"
              " flags: 0x0\n ident: *VEK DVD Emulation\n identSuffix: 0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0 \n"
              "uniqueID: 16\n"
              "lengthExtendedAttr: 0\n"
              "lengthAllocDescs: 8\n"
              "allocDesc:\n"
              " extLength: 5\n flags: 0x0\n extPosition: 40\n"
              "\n");
}

class FileEntryDumpOfNodes : public ::testing::Test {
protected:
    // The expected dates below are those of UTC.
    UtcZone zone;
    TempTree folder{"vekudfs-trace"};
    // Built from folder's path, so it must stay declared after folder.
    HostPath root{"", folder.Root().c_str(), "", ""};
    // Nodes receive the addresses of these two records. As fixture members they outlive the nodes,
    // which are locals of the tests.
    AllocationRecord entryBlock{1};
    AllocationRecord dataRun{1};
};

// A file whose mode has the read bits and no execute bits, read from the host:
// no owner (4294967295), permissions 0x1084, ICB flags 0x230.
TEST_F(FileEntryDumpOfNodes, FileFromTheHost) {
    folder.SparseFile("movie.vob", 5000, 0644);
    // The second time is one day, one hour, one minute and one second after the epoch, so the
    // hour, minute and second of the modification time are each 1.
    folder.SetTimes("movie.vob", 86400, 86400 + 3661);
    // 5000 bytes need three blocks of 2048: two hold only 4096.
    FileNode node(&dataRun, 3);
    node.SetEntryAllocation(&entryBlock);
    entryBlock.SetStart(35);
    dataRun.SetStart(40);
    node.ReadSourceAttributes(HostPath(root, "movie.vob"));
    node.PrepareEntry();
    const std::string text = DumpText(node.Record());
    EXPECT_NE(text.find("\n fileType: 5\n flags: 0x230\n"), std::string::npos) << text;
    // 0x1084 is the read bit of owner (0x1000), group (0x80) and others (0x4). The owner's write
    // permission in mode 0644 is not carried over.
    EXPECT_NE(text.find("\nuid: 4294967295\ngid: 4294967295\npermissions: 0x1084\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\ninformationLength: 5000\nlogicalBlocksRecorded: 3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("modificationTime:\n year: 1970\n month: 1\n day: 2\n hour: 1\n minute: 1\n second: 1\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nallocDesc:\n extLength: 5000\n flags: 0x0\n extPosition: 40\n\n"), std::string::npos)
        << text;
}

// A file of 2^31 + 4096 bytes takes three extents; each has its group, the
// entry's last lines.
TEST_F(FileEntryDumpOfNodes, EveryAllocationDescriptorOfALargeFile) {
    // The shift is done in 64 bits because 2^31 does not fit an int.
    const uint64_t size = (uint64_t{1} << 31) + 4096;
    folder.SparseFile("big.iso", size, 0644);
    // The size is a whole number of blocks, 1,048,578, so the division loses nothing.
    const uint32_t blocks = static_cast<uint32_t>(size / 2048);
    FileNode node(&dataRun, blocks);
    node.SetEntryAllocation(&entryBlock);
    entryBlock.SetStart(35);
    dataRun.SetStart(100);
    node.ReadSourceAttributes(HostPath(root, "big.iso"));
    node.PrepareEntry();
    ASSERT_EQ(node.Record().AllocationDescriptorCount(), 3u);
    const std::string text = DumpText(node.Record());
    // An extent length has 30 bits, so the largest whole number of blocks is 2^30 - 2048 =
    // 1,073,739,776 bytes, or 524,287 blocks. The second extent therefore starts at 100 + 524,287
    // = 524,387 and the third at 1,048,674, with 8,192 bytes left for it.
    EXPECT_NE(text.find("\nlengthAllocDescs: 24\n"
                        "allocDesc:\n extLength: 1073739776\n flags: 0x0\n extPosition: 100\n"
                        "allocDesc:\n extLength: 1073739776\n flags: 0x0\n extPosition: 524387\n"
                        "allocDesc:\n extLength: 8192\n flags: 0x0\n extPosition: 1048674\n"
                        "\n"),
              std::string::npos)
        << text;
    // One empty line ends the whole dump, after the last group.
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
}

// An embedded directory's identifiers take the place of the descriptor on
// disc; the record's descriptor is shown as it is: no length, and the block
// of the directory's empty data run.
TEST_F(FileEntryDumpOfNodes, EmbeddedDirectoryShowsTheRecordsDescriptorAsItIs) {
    folder.Folder("empty");
    DirectoryNode directory(HostPath(root, "empty"), &dataRun, false);
    directory.SetEntryAllocation(&entryBlock);
    directory.AddIdentifier(new FileIdentifierNode(&directory, true));
    directory.CompleteDirectory();
    // The expectations below hold only for an embedded directory, so the test stops here if it is
    // not one.
    ASSERT_TRUE(directory.IsEmbedded());
    entryBlock.SetStart(234);
    dataRun.SetStart(235);
    directory.PrepareEntry();
    const std::string text = DumpText(directory.Record());
    // Type 4 is a directory, where a file has 5. The low bits of the flags are 3 instead of 0,
    // which marks the data as stored inside the entry itself.
    EXPECT_NE(text.find("\n fileType: 4\n flags: 0x233\n"), std::string::npos) << text;
    // The 40 bytes are the single identifier: 38 fixed bytes and no name, padded to a multiple of
    // 4. Because it is embedded, the same 40 returns as lengthAllocDescs.
    EXPECT_NE(text.find("\ninformationLength: 40\nlogicalBlocksRecorded: 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nlengthAllocDescs: 40\n"
                        "allocDesc:\n extLength: 0\n flags: 0x0\n extPosition: 235\n\n"),
              std::string::npos)
        << text;
}

}  // namespace
