/*
 * Checks the whole text dump of a logical volume integrity descriptor. The builder gets a time
 * stamp, a unique ID, a size and two counts, and DumpText must show them in literal text, with the
 * implementation use nested one blank deeper.
 */
#include <gtest/gtest.h>

#include <string>

#include "trace/dump_text.h"
#include "udf/integrity.h"

namespace {

TEST(IntegrityDump, ClosedIntegrityDescriptor) {
    Timestamp stamp{};
    // Type 1 in the top nibble with a zone offset of 0, so the whole field prints as 4096.
    stamp.typeAndTimezone = 0x1000;
    stamp.year = 2024;
    stamp.month = 1;
    stamp.day = 2;
    LogicalVolumeIntegrityDescriptor descriptor;
    // The unique ID's upper half is not shown: 0x1_0000_002A prints as 42.
    BuildLogicalVolumeIntegrityDescriptor(descriptor, stamp, 0x10000002Aull, 2295104, 7, 3);
    // The size passed in is not printed as given: sizeTable is 258 lower, 2295104 - 258 = 2294846.
    // The 7 and 3 come back as files and directories, in that order. Labels must match letter for
    // letter, lobicalVolContentsUse included.
    EXPECT_EQ(DumpText(descriptor),
              "{Logical Volume Integrity Descriptor}\n"
              "descTag:\n"
              " tagIdent: 0\n tagLocation: 0\n tagSerialNum: 0\n tagChecksum: 0\n descCRC: 0\n"
              " descCRCLength: 0\n descVersion: 0\n"
              "recordingDateAndTime:\n"
              " year: 2024\n month: 1\n day: 2\n hour: 0\n minute: 0\n second: 0\n centiseconds: 0\n"
              " hundredsOfMicroseconds: 0\n microseconds: 0\n typeAndTimezone: 4096\n"
              "integrityType: 1\n"
              "nextIntegrityExt:\n extLength: 0\n extLocation: 0\n"
              "lobicalVolContentsUse.uniqueID: 42\n"
              "numOfPartitions: 1\n"
              "lengthOfImpUse: 64\n"
              "freeSpaceTable: 0\n"
              "sizeTable: 2294846\n"
              "impUse:\n"
              " implementationID:\n"
              "  flags: 0x0\n  ident: *VEK DVD Emulation\n  identSuffix: 0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0 \n"
              " numberOfFiles: 7\n"
              " numberOfDirectories: 3\n"
              " minUDFReadRevision: 0x102\n"
              " minUDFWriteRevision: 0x102\n"
              " maxUDFWriteRevision: 0x102\n"
              "\n");
}

}  // namespace
