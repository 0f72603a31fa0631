#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "entry/host_path.h"
#include "support/temp_tree.h"
#include "trace/structure_trace.h"
#include "trace/trace_text.h"

namespace {

// The header lines of a trace, in file order.
std::vector<std::string> Headers(const std::string& text) {
    std::vector<std::string> headers;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("[Sector ", 0) == 0)
            headers.push_back(line);
    }
    return headers;
}

std::string Header(unsigned sector, unsigned offset, unsigned size) {
    return "[Sector " + std::to_string(sector) + "][Offset " + std::to_string(offset) + "][Size " +
           std::to_string(size) + "]";
}

class StructureTraceTest : public ::testing::Test {
protected:
    TempTree folder{"vekudfs-trace"};
    std::string tracePath = folder.Path("trace.txt");
};

// One record of every kind, each with no size: the header shows the kind's
// default size, and every dump ends with an empty line.
TEST_F(StructureTraceTest, DefaultSizeOfEveryKind) {
    VolumeStructureDescriptor recognition;
    BuildVolumeStructureDescriptor(recognition, kBeginningExtendedAreaIdentifier);
    AnchorVolumeDescriptorPointer anchor;
    BuildAnchorVolumeDescriptorPointer(anchor);
    PrimaryVolumeDescriptor primary;
    BuildPrimaryVolumeDescriptor(primary, "Disc", "Set", Timestamp{});
    ImplementationUseVolumeDescriptor implementationUse;
    BuildImplementationUseVolumeDescriptor(implementationUse, "Disc");
    PartitionDescriptor partition;
    BuildPartitionDescriptor(partition, 1000);
    LogicalVolumeDescriptor logicalVolume;
    BuildLogicalVolumeDescriptor(logicalVolume, "Disc", 0);
    UnallocatedSpaceDescriptor unallocated;
    BuildUnallocatedSpaceDescriptor(unallocated);
    TerminatingDescriptor terminating;
    BuildTerminatingDescriptor(terminating);
    LogicalVolumeIntegrityDescriptor integrity;
    BuildLogicalVolumeIntegrityDescriptor(integrity, Timestamp{}, 20, 1000, 1, 1);
    FileSetDescriptor fileSet;
    FillFileSetDescriptor(fileSet, 0, "Disc", Timestamp{});
    FileEntryRecord entry;
    const HostPath data("", "/discs/movie", "/VIDEO_TS", "/VTS_01_1.VOB");
    FileIdentifierDescriptor identifier{};

    StructureTrace trace;
    ASSERT_TRUE(trace.OpenTraceFile(tracePath.c_str()));
    // Added at rising sectors, so the file keeps this order.
    EXPECT_TRUE(trace.AddRecord(recognition, 16));
    EXPECT_TRUE(trace.AddRecord(primary, 48));
    EXPECT_TRUE(trace.AddRecord(implementationUse, 49));
    EXPECT_TRUE(trace.AddRecord(partition, 50));
    EXPECT_TRUE(trace.AddRecord(logicalVolume, 51));
    EXPECT_TRUE(trace.AddRecord(unallocated, 52));
    EXPECT_TRUE(trace.AddRecord(terminating, 53));
    EXPECT_TRUE(trace.AddRecord(integrity, 96));
    EXPECT_TRUE(trace.AddRecord(anchor, 256));
    EXPECT_TRUE(trace.AddRecord(fileSet, 257));
    EXPECT_TRUE(trace.AddRecord(entry, 259));
    EXPECT_TRUE(trace.AddRecord(identifier, 260));
    EXPECT_TRUE(trace.AddRecord(data, 300));
    trace.WriteTrace();

    const std::string text = ReadTraceText(tracePath);
    const std::vector<std::string> expected = {
        Header(16, 0, 2048), Header(48, 0, 512), Header(49, 0, 512), Header(50, 0, 512),  Header(51, 0, 446),
        Header(52, 0, 24),   Header(53, 0, 512), Header(96, 0, 152), Header(256, 0, 512), Header(257, 0, 512),
        Header(259, 0, 184), Header(260, 0, 296), Header(300, 0, 28),
    };
    EXPECT_EQ(Headers(text), expected);
    // Each entry: header, dump, one empty line; the next header follows it.
    EXPECT_NE(text.find("[Sector 256][Offset 0][Size 512]\n{Anchor Volume Descriptor Pointer}\ndescTag:\n"),
              std::string::npos);
    EXPECT_NE(text.find("\n\n[Sector 257][Offset 0][Size 512]\n{File Set Descriptor}\n"), std::string::npos);
    // The start of a file's data: the path below the source root, then an empty line.
    const std::string tail = "fileIdent: \n\n[Sector 300][Offset 0][Size 28]\n/VIDEO_TS/VTS_01_1.VOB\n\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// A size and an offset given by the producer are shown as given.
TEST_F(StructureTraceTest, GivenSizeAndOffsetAreShown) {
    FileEntryRecord entry;
    FileIdentifierDescriptor identifier{};
    StructureTrace trace;
    ASSERT_TRUE(trace.OpenTraceFile(tracePath.c_str()));
    trace.AddRecord(entry, 491, 200);
    trace.AddRecord(identifier, 491, 40, 176);
    trace.AddRecord(identifier, 4294967295u, 4294967294u, 4294967295u);
    trace.WriteTrace();
    EXPECT_EQ(Headers(ReadTraceText(tracePath)),
              (std::vector<std::string>{Header(491, 0, 200), Header(491, 176, 40),
                                        Header(4294967295u, 4294967295u, 4294967294u)}));
}

// The volume descriptor sequences are added main copy, reserve copy, main,
// reserve ...; the anchor at the last sector is added before the file
// entries; a directory's embedded identifiers share its entry's sector.
TEST_F(StructureTraceTest, RecordsAppearByPosition) {
    const unsigned lastSector = 2295103;
    PrimaryVolumeDescriptor primary;
    BuildPrimaryVolumeDescriptor(primary, "Disc", "Set", Timestamp{});
    TerminatingDescriptor terminating;
    BuildTerminatingDescriptor(terminating);
    AnchorVolumeDescriptorPointer anchor;
    BuildAnchorVolumeDescriptorPointer(anchor);
    FileEntryRecord entry;
    FileIdentifierDescriptor identifier{};
    const HostPath data("", "/src", "/a.vob", "");

    StructureTrace trace;
    ASSERT_TRUE(trace.OpenTraceFile(tracePath.c_str()));
    for (unsigned slot = 0; slot < 6; ++slot) {
        for (unsigned start : {48u, 64u})
            trace.AddRecord(primary, start + slot);
    }
    trace.AddRecord(terminating, 97);
    trace.AddRecord(anchor, 256);
    trace.AddRecord(anchor, lastSector);
    trace.AddRecord(terminating, 288);
    trace.AddRecord(entry, 700);
    trace.AddRecord(data, 1000);
    trace.AddRecord(entry, 491);
    trace.AddRecord(identifier, 491, 40, 176);
    trace.AddRecord(identifier, 491, 44, 216);
    trace.AddRecord(entry, 289);
    trace.WriteTrace();

    const std::vector<std::string> headers = Headers(ReadTraceText(tracePath));
    const std::vector<std::string> expected = {
        Header(48, 0, 512),  Header(49, 0, 512),  Header(50, 0, 512),   Header(51, 0, 512),
        Header(52, 0, 512),  Header(53, 0, 512),  Header(64, 0, 512),   Header(65, 0, 512),
        Header(66, 0, 512),  Header(67, 0, 512),  Header(68, 0, 512),   Header(69, 0, 512),
        Header(97, 0, 512),  Header(256, 0, 512), Header(288, 0, 512),  Header(289, 0, 184),
        Header(491, 0, 184), Header(491, 176, 40), Header(491, 216, 44), Header(700, 0, 184),
        Header(1000, 0, 28), Header(lastSector, 0, 512),
    };
    EXPECT_EQ(headers, expected);
}

// Entries with equal sector and offset keep the order in which they were
// added; a record changed between two additions shows as it was at each.
TEST_F(StructureTraceTest, EqualPositionsKeepTheirOrderOfAddition) {
    AnchorVolumeDescriptorPointer anchor;
    BuildAnchorVolumeDescriptorPointer(anchor);
    StructureTrace trace;
    ASSERT_TRUE(trace.OpenTraceFile(tracePath.c_str()));
    for (unsigned location : {30u, 10u, 20u}) {
        Seal(anchor, location);
        trace.AddRecord(anchor, 256);
    }
    Seal(anchor, 5);
    trace.AddRecord(anchor, 255);
    trace.WriteTrace();
    const std::string text = ReadTraceText(tracePath);
    std::vector<std::string> locations;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(" tagLocation: ", 0) == 0)
            locations.push_back(line.substr(14));
    }
    EXPECT_EQ(locations, (std::vector<std::string>{"5", "30", "10", "20"}));
}

// The order is exactly that of inserting each record, as it comes, before
// the first one of a greater (sector, offset): checked on many records with
// many equal keys.
TEST_F(StructureTraceTest, SameOrderAsInsertingEachInTurn) {
    struct Key {
        unsigned sector;
        unsigned offset;
        unsigned tag;
    };
    std::mt19937 random(7);
    std::vector<Key> keys;
    for (unsigned i = 0; i < 3000; ++i)
        keys.push_back({static_cast<unsigned>(random() % 40), static_cast<unsigned>(random() % 3) * 40, i});

    StructureTrace trace;
    ASSERT_TRUE(trace.OpenTraceFile(tracePath.c_str()));
    std::list<Key> inserted;
    for (const Key& key : keys) {
        FileIdentifierDescriptor identifier{};
        identifier.descriptorTag.tagLocation = key.tag;
        trace.AddRecord(identifier, key.sector, 40, key.offset);
        auto at = std::find_if(inserted.begin(), inserted.end(), [&](const Key& r) {
            return r.sector > key.sector || (r.sector == key.sector && r.offset > key.offset);
        });
        inserted.insert(at, key);
    }
    trace.WriteTrace();

    std::vector<std::string> expected;
    for (const Key& key : inserted)
        expected.push_back(std::to_string(key.tag));
    std::vector<std::string> shown;
    std::istringstream lines(ReadTraceText(tracePath));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(" tagLocation: ", 0) == 0)
            shown.push_back(line.substr(14));
    }
    EXPECT_EQ(shown, expected);
}

// The text of a long trace is made in batches on several threads, into a
// few buffers taken again as they are written: every record comes out once,
// in order, across many more batches than buffers.
TEST_F(StructureTraceTest, LongTraceComesOutWholeAndInOrder) {
    struct Key {
        unsigned sector;
        unsigned tag;
    };
    std::mt19937 random(11);
    std::vector<Key> keys;
    for (unsigned i = 0; i < 40000; ++i)
        keys.push_back({static_cast<unsigned>(random() % 5000), i});

    StructureTrace trace;
    ASSERT_TRUE(trace.OpenTraceFile(tracePath.c_str()));
    for (const Key& key : keys) {
        FileIdentifierDescriptor identifier{};
        identifier.descriptorTag.tagLocation = key.tag;
        trace.AddRecord(identifier, key.sector, 40, 0);
    }
    trace.WriteTrace();

    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.sector < b.sector; });
    std::vector<std::string> expected;
    for (const Key& key : keys) {
        expected.push_back(Header(key.sector, 0, 40));
        expected.push_back(std::to_string(key.tag));
    }
    std::vector<std::string> shown;
    std::istringstream lines(ReadTraceText(tracePath));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("[Sector ", 0) == 0)
            shown.push_back(line);
        else if (line.rfind(" tagLocation: ", 0) == 0)
            shown.push_back(line.substr(14));
    }
    EXPECT_EQ(shown, expected);
}

// A file identifier traced with its record: a name that is not UTF-8, stored
// byte for byte, shows as those bytes.
TEST_F(StructureTraceTest, IdentifierRecordShowsANameStoredByteForByte) {
    const char raw[] = "\xE9t\xE9.txt";
    FileIdentifierRecord identifier(raw, false, false);
    ASSERT_EQ(identifier.Descriptor().lengthOfFileIdentifier, 8);

    StructureTrace trace;
    ASSERT_TRUE(trace.OpenTraceFile(tracePath.c_str()));
    EXPECT_TRUE(trace.AddRecord(identifier, raw, 300, identifier.IdentifierSize(), 40));
    trace.WriteTrace();
    const std::string text = ReadTraceText(tracePath);
    EXPECT_EQ(Headers(text), std::vector<std::string>{Header(300, 40, 48)});
    EXPECT_NE(text.find(std::string("\nfileIdent: ") + raw + "\n\n"), std::string::npos) << text;
}

// The trace shows each record as it was when added: records changed or gone
// before the trace is written do not show their later state.
TEST_F(StructureTraceTest, ShowsEachRecordAsItWasWhenAdded) {
    const char name[] = "VTS_01_1.VOB";
    const HostPath root("", folder.Root().c_str(), "", "");
    std::string wanted;
    StructureTrace trace;
    ASSERT_TRUE(trace.OpenTraceFile(tracePath.c_str()));
    {
        const HostPath path(root, name);
        FileIdentifierRecord identifier(path.Leaf(), false, false);
        FileEntryRecord entry;
        entry.SetAllocationDescriptorCount(3);
        entry.Fields().uid = 1000;
        for (uint32_t i = 0; i < 3; ++i)
            entry.AllocationDescriptor(i).extentPosition = 70 + i;
        PrimaryVolumeDescriptor primary;
        BuildPrimaryVolumeDescriptor(primary, "Disc", "Set", Timestamp{});

        trace.AddRecord(primary, 16);
        trace.AddRecord(entry, 300, entry.Size());
        trace.AddRecord(path, 301);
        trace.AddRecord(identifier, path.Leaf(), 302, identifier.IdentifierSize(), 40);

        StructureTrace shown;
        const std::string shownPath = folder.Path("shown.txt");
        ASSERT_TRUE(shown.OpenTraceFile(shownPath.c_str()));
        shown.AddRecord(primary, 16);
        shown.AddRecord(entry, 300, entry.Size());
        shown.AddRecord(path, 301);
        shown.AddRecord(identifier, path.Leaf(), 302, identifier.IdentifierSize(), 40);
        shown.WriteTrace();
        wanted = ReadTraceText(shownPath);

        entry.Fields().uid = 1;
        entry.AllocationDescriptor(2).extentPosition = 1;
        BuildPrimaryVolumeDescriptor(primary, "Other", "Other", Timestamp{});
    }
    trace.WriteTrace();
    const std::string text = ReadTraceText(tracePath);
    EXPECT_EQ(text, wanted);
    EXPECT_NE(text.find("uid: 1000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("/VTS_01_1.VOB\n"), std::string::npos) << text;
    EXPECT_NE(text.find("fileIdent: VTS_01_1.VOB\n"), std::string::npos) << text;
}

// File entries are kept as their differences from the first one added: each
// still shows as it was, whether it is longer or shorter than the first and
// whatever fields differ.
TEST_F(StructureTraceTest, EveryFileEntryShowsAsItWasWhateverTheFirst) {
    struct Shape {
        uint32_t descriptors;
        uint32_t uid;
        uint64_t length;
    };
    const Shape shapes[] = {{1, 1000, 5000}, {3, 1000, 5000}, {1, 7, 1}, {kMaxAllocationDescriptors, 0, 0},
                            {2, 1000, 5000}, {1, 1000, 5000}};
    std::vector<FileEntryRecord> entries(std::size(shapes));
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].SetAllocationDescriptorCount(shapes[i].descriptors);
        entries[i].Fields().uid = shapes[i].uid;
        entries[i].Fields().informationLength = shapes[i].length;
        for (uint32_t d = 0; d < shapes[i].descriptors; ++d)
            entries[i].AllocationDescriptor(d).extentPosition = static_cast<uint32_t>(100 * i + d);
    }
    std::string wanted;
    for (size_t i = 0; i < entries.size(); ++i) {
        StructureTrace alone;
        const std::string path = folder.Path("alone" + std::to_string(i) + ".txt");
        ASSERT_TRUE(alone.OpenTraceFile(path.c_str()));
        alone.AddRecord(entries[i], static_cast<unsigned>(300 + i), entries[i].Size());
        alone.WriteTrace();
        wanted += ReadTraceText(path);
    }
    StructureTrace trace;
    ASSERT_TRUE(trace.OpenTraceFile(tracePath.c_str()));
    for (size_t i = entries.size(); i-- > 0;)  // added last to first, shown by sector
        trace.AddRecord(entries[i], static_cast<unsigned>(300 + i), entries[i].Size());
    trace.WriteTrace();
    EXPECT_EQ(ReadTraceText(tracePath), wanted);
}

// A trace that is off builds nothing and reports false for every kind.
void ExpectEveryKindRefused(StructureTrace& trace) {
    VolumeStructureDescriptor recognition{};
    AnchorVolumeDescriptorPointer anchor{};
    PrimaryVolumeDescriptor primary{};
    ImplementationUseVolumeDescriptor implementationUse{};
    PartitionDescriptor partition{};
    LogicalVolumeDescriptor logicalVolume{};
    UnallocatedSpaceDescriptor unallocated{};
    TerminatingDescriptor terminating{};
    LogicalVolumeIntegrityDescriptor integrity{};
    FileSetDescriptor fileSet{};
    FileEntryRecord entry;
    FileIdentifierDescriptor identifier{};
    EXPECT_FALSE(trace.IsEnabled());
    EXPECT_FALSE(trace.AddRecord(recognition, 16));
    EXPECT_FALSE(trace.AddRecord(anchor, 256));
    EXPECT_FALSE(trace.AddRecord(primary, 48));
    EXPECT_FALSE(trace.AddRecord(implementationUse, 49));
    EXPECT_FALSE(trace.AddRecord(partition, 50));
    EXPECT_FALSE(trace.AddRecord(logicalVolume, 51));
    EXPECT_FALSE(trace.AddRecord(unallocated, 52));
    EXPECT_FALSE(trace.AddRecord(terminating, 53));
    EXPECT_FALSE(trace.AddRecord(integrity, 96));
    EXPECT_FALSE(trace.AddRecord(fileSet, 257));
    EXPECT_FALSE(trace.AddRecord(entry, 259));
    EXPECT_FALSE(trace.AddRecord(HostPath(), 300));
    EXPECT_FALSE(trace.AddRecord(identifier, 260, 40, 0));
    trace.WriteTrace();
}

// Run in the scratch folder: with no name, nothing may appear anywhere.
TEST_F(StructureTraceTest, NoNameMeansNoFileAndNoRecords) {
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(folder.Root());
    {
        StructureTrace trace;
        EXPECT_FALSE(trace.OpenTraceFile(""));
        EXPECT_FALSE(trace.OpenTraceFile(StringView()));
        ExpectEveryKindRefused(trace);
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder.Root()));
    std::filesystem::current_path(before);
}

// A file that cannot be created: no trace, nothing raised.
TEST_F(StructureTraceTest, FileThatCannotBeCreatedLeavesTheTraceOff) {
    const std::string path = folder.Path("no-such-folder/trace.txt");
    StructureTrace trace;
    EXPECT_FALSE(trace.OpenTraceFile(path.c_str()));
    ExpectEveryKindRefused(trace);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A symbolic link at the trace's name is written through only when it leads
// to something other than a file: a file it leads to is neither emptied nor
// written, and one that does not exist is not created.
TEST_F(StructureTraceTest, LinkToAFileOrToNothingLeavesTheTraceOff) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows opens files without a check for symbolic links, which need privileges to make there";
#else
    const std::string target = folder.Path("target.txt");
    const std::string missing = folder.Path("missing.txt");
    const std::string link = folder.Path("link.txt");
    { std::ofstream(target) << "kept\n"; }
    for (const std::string& leadsTo : {target, missing}) {
        SCOPED_TRACE(leadsTo);
        std::filesystem::remove(link);
        std::filesystem::create_symlink(leadsTo, link);
        StructureTrace trace;
        EXPECT_FALSE(trace.OpenTraceFile(link.c_str()));
        ExpectEveryKindRefused(trace);
        EXPECT_EQ(ReadTraceText(target), "kept\n");
        EXPECT_FALSE(std::filesystem::exists(missing));
    }
    std::filesystem::remove(link);
    std::filesystem::create_symlink("/dev/null", link);
    StructureTrace trace;
    EXPECT_TRUE(trace.OpenTraceFile(link.c_str()));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
#endif
}

// The file is created (and an old one emptied) when it is opened; a trace
// that is never written, as in a build that fails, leaves it empty.
TEST_F(StructureTraceTest, TraceNeverWrittenLeavesAnEmptyFile) {
    { std::ofstream(tracePath) << "an older trace\n"; }
    {
        StructureTrace trace;
        ASSERT_TRUE(trace.OpenTraceFile(tracePath.c_str()));
        EXPECT_TRUE(std::filesystem::exists(tracePath));
        EXPECT_EQ(std::filesystem::file_size(tracePath), 0u);
        AnchorVolumeDescriptorPointer anchor;
        BuildAnchorVolumeDescriptorPointer(anchor);
        EXPECT_TRUE(trace.AddRecord(anchor, 256));
    }
    EXPECT_TRUE(std::filesystem::exists(tracePath));
    EXPECT_EQ(std::filesystem::file_size(tracePath), 0u);
}

// The entries are written once: a second WriteTrace adds nothing, and the
// file is complete as soon as the first one returns.
TEST_F(StructureTraceTest, WrittenOnce) {
    AnchorVolumeDescriptorPointer anchor;
    BuildAnchorVolumeDescriptorPointer(anchor);
    StructureTrace trace;
    ASSERT_TRUE(trace.OpenTraceFile(tracePath.c_str()));
    trace.AddRecord(anchor, 256);
    trace.WriteTrace();
    const std::string first = ReadTraceText(tracePath);
    EXPECT_EQ(Headers(first), std::vector<std::string>{Header(256, 0, 512)});
    trace.AddRecord(anchor, 300);
    trace.WriteTrace();
    EXPECT_EQ(ReadTraceText(tracePath), first);
}

// Opening again while the file is open fails and turns the trace off.
TEST_F(StructureTraceTest, SecondOpenFails) {
    StructureTrace trace;
    ASSERT_TRUE(trace.OpenTraceFile(tracePath.c_str()));
    EXPECT_FALSE(trace.OpenTraceFile(folder.Path("other.txt").c_str()));
    EXPECT_FALSE(std::filesystem::exists(folder.Path("other.txt")));
    ExpectEveryKindRefused(trace);
    EXPECT_EQ(std::filesystem::file_size(tracePath), 0u);
}

}  // namespace
