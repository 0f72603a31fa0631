#include "maker/udf_image_maker.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "entry/build_settings.h"
#include "entry/disk_image_exception.h"
#include "foundation/platform.h"
#include "imagefile/image_file.h"
#include "maker/directory_node.h"
#include "maker/entry_node.h"
#include "maker/identifier_node.h"
#include "maker/identifiers_ahead.h"
#include "maker/source_examiner.h"
#include "udf/anchor.h"
#include "udf/constants.h"
#include "udf/file_entry.h"
#include "udf/file_identifier.h"
#include "udf/file_set.h"
#include "udf/integrity.h"
#include "udf/volume_descriptors.h"
#include "udf/volume_recognition.h"
#include "vekudfs/disc_rules.h"
#include "vekudfs/ifld.h"
#include "vekudfs/imedia.h"
#include "vekudfs/quote.h"

namespace {

// The one host file of the image, in the output location; also the file name
// of every piece of it registered with the virtual DVD.
const String kImageFileName("udfs.bin");

// Blocks of "udfs.bin": volume sectors 0 to 256 at their own positions, the
// last sector of the volume in file block 257, the file-system area from 258.
constexpr uint32_t kTailFileBlock = kPartitionStart;

// A reading of the clock, or the build's fixed time in its place.
std::time_t ReadClock() {
    const std::optional<int64_t>& fixed = BuildSettings::Instance()->FixedTime();
    return fixed ? static_cast<std::time_t>(*fixed) : std::time(nullptr);
}

// A recording time: local, or in UTC when the build's time is fixed.
void MakeRecordingTimestamp(std::time_t time, Timestamp& stamp) {
    if (BuildSettings::Instance()->FixedTime())
        MakeUtcTimestamp(time, stamp);
    else
        MakeTimestamp(time, stamp);
}
constexpr uint32_t kFileSystemFileBlock = kPartitionStart + 1;

// The listing's running total: one counter for the process, never reset.
uint32_t listingTotalBlocks = 0;

const char* KindText(IFld* layout, unsigned long element) {
    if (layout->IsEmpty(element))
        return "Empty";
    if (layout->IsDirectory(element))
        return "Dir";
    if (layout->IsFile(element))
        return "File";
    if (layout->IsPlaceHolder(element))
        return "Placeholder";
    return "Marker";
}

// The element's name as the layout holds it: valid until the layout changes.
const char* ElementText(IFld* layout, unsigned long element) {
    const char* name = nullptr;
    layout->GetName(element, &name);
    return name != nullptr ? name : "";
}

String ElementName(IFld* layout, unsigned long element) {
    return String(ElementText(layout, element));
}

// A layout that breaks the rules the walk relies on: code 5, naming the element.
[[noreturn]] void RaiseLayoutFault(IFld* layout, uint32_t element, const char* fault) {
    String text("Layout element ");
    text.Append(element);
    if (element != 0 && element <= layout->GetNumElem()) {
        text.Append(StringView(" ("));
        text.Append(StringView(vekudfs::DoubleQuoted(ElementText(layout, element)).c_str()));
        text.Append(StringView(")"));
    }
    text.Append(StringView(" "));
    text.Append(StringView(fault));
    throw CDiskImageException(5, text);
}

}  // namespace

CImageMakerObject::~CImageMakerObject() = default;

CUDFImageMaker::CUDFImageMaker()
    : elementNodes(nullptr),
      sourceExaminer(nullptr),
      currentDirectory(nullptr),
      volumeHeadFile(nullptr),
      fileSystemFile(nullptr),
      volumeTailFile(nullptr),
      totalSectors(0),
      layer0Sectors(0),
      layer1Sectors(0),
      partitionStart(kPartitionStart),
      freeBlocks(0),
      dataBlockCount(0),
      elementCount(0),
      fileSystemRoom(0),
      dvdVideoZone(false) {}

CUDFImageMaker::~CUDFImageMaker() {
    if (elementNodes != nullptr) {
        for (uint32_t e = 0; e < elementCount; ++e)
            delete elementNodes[e];
        delete[] elementNodes;
    }
    // A window still open after a failure is closed by its own destructor,
    // without checks: destroying the maker never raises.
    delete volumeHeadFile;
    delete fileSystemFile;
    delete volumeTailFile;
}

// --- Block accounting -------------------------------------------------------

uint32_t CUDFImageMaker::BlockCountOf(uint64_t size) {
    const uint64_t blocks = vekudfs::DataRunBlocks(size);
    // More blocks than a volume can have: the reservation then fails for room.
    return blocks > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(blocks);
}

uint32_t CUDFImageMaker::ConsumeBlocks(uint32_t n) {
    if (freeBlocks < n)
        throw CDiskImageException(3, StringView());
    freeBlocks -= n;
    return freeBlocks;
}

AllocationRecord* CUDFImageMaker::ReserveData(uint64_t size, bool onLayer1) {
    uint32_t blocks = BlockCountOf(size);
    auto* record = new AllocationRecord(blocks);
    allocations.Insert(onLayer1 ? layer1Area.EndMark : layer0Area.EndMark, record, true);
    ConsumeBlocks(blocks);
    return record;
}

void CUDFImageMaker::ReserveFileSystemArea(uint64_t size, bool onLayer1) {
    uint32_t blocks = BlockCountOf(size);
    ListPosition mark = onLayer1 ? layer1Area.EndMark : layer0Area.EndMark;
    // The file set descriptor and its terminating descriptor (F and F + 1).
    fileSystemArea.StartMark = allocations.Insert(mark, new AllocationRecord(vekudfs::kFileSetDescriptorBlocks), true);
    fileSystemArea.EndMark = allocations.Insert(mark, new AllocationRecord(0), true);
    fileSystemRoom = blocks - 1;
    ConsumeBlocks(blocks);
}

void CUDFImageMaker::CreateLayerRecords() {
    ListPosition layer0Start = allocations.Append(new AllocationRecord(0));
    ListPosition boundary = allocations.Append(new AllocationRecord(0));
    ListPosition volumeEnd = allocations.Append(new AllocationRecord(0));
    layer0Area.StartMark = layer0Start;
    layer0Area.EndMark = boundary;
    layer1Area.StartMark = boundary;
    layer1Area.EndMark = volumeEnd;
}

void CUDFImageMaker::CompleteLayout() {
    allocations.AssignPositions();
    uint32_t used = fileSystemArea.Size(allocations);
    if (used > fileSystemRoom)
        throw CDiskImageException(7, String(used, "%u"));
    allocations.Insert(fileSystemArea.EndMark, new AllocationRecord(fileSystemRoom - used), true);
    allocations.AssignPositions();

    uint32_t size0 = layer0Area.Size(allocations);
    uint32_t size1 = layer1Area.Size(allocations);
    uint32_t half = static_cast<uint32_t>(vekudfs::LayerChangeSector(totalSectors));
    // Layer 0's contents end at the middle of the volume, after the 257
    // sectors before the partition; layer 1's begin there. The last sector
    // carries the end anchor and lies outside the partition.
    const bool layer0Fits = vekudfs::Layer0Holds(totalSectors, size0);
    const bool layer1Fits = vekudfs::Layer1Holds(totalSectors, size1);
    uint32_t leadingPad = 0;
    uint32_t trailingPad = 0;
    if (layer0Fits && layer1Fits) {
        leadingPad = half - partitionStart - size0;
        trailingPad = half - size1;
    } else if (layer1Sectors == 0 && vekudfs::PartitionHolds(totalSectors, uint64_t{size0} + size1)) {
        // A single layer has no layer change to meet: contents that fit the
        // partition as a whole start right after sector 256, layer 1's right
        // after layer 0's, and the trailing pad runs to the end anchor.
        trailingPad = totalSectors - partitionStart - size0 - size1;
    } else {
        throw CDiskImageException(3, StringView(layer0Fits ? "CUDFImageMaker::WriteImage -- Out of room on layer 1"
                                                           : "CUDFImageMaker::WriteImage -- Out of room on layer 0"));
    }
    allocations.Insert(layer0Area.StartMark, new AllocationRecord(leadingPad), false);
    allocations.Insert(layer1Area.EndMark, new AllocationRecord(trailingPad), true);
    allocations.AssignPositions();
}

// --- Output ----------------------------------------------------------------

void CUDFImageMaker::PrepareOutput(uint32_t capacity, const String& volumeSetName, const String& volumeName) {
    totalSectors = static_cast<uint32_t>(vekudfs::VolumeSectors(capacity));
    freeBlocks = totalSectors - partitionStart;
    BuildSettings* settings = BuildSettings::Instance();
    String path(settings->OutputLocation());
    path.Append(StringView("/"));
    path.Append(kImageFileName);
    volumeHeadFile = new ImageFile();
    volumeHeadFile->Open(path, kBlockSize, 0);
    fileSystemFile = new ImageFile();
    fileSystemFile->Open(path, kBlockSize, 0);
    volumeTailFile = new ImageFile();
    volumeTailFile->Open(path, kBlockSize, totalSectors - 1 - kTailFileBlock);
    trace.OpenTraceFile(settings->TraceFileName());
    CreateLayerRecords();
    if (volumeName.Length() > vekudfs::kMaxVolumeNameLength)
        throw CDiskImageException(4, "Volume: " + volumeName);
    if (volumeSetName.Length() > vekudfs::kMaxVolumeSetNameLength)
        throw CDiskImageException(4, "Volume Set: " + volumeSetName);
    unsigned now = static_cast<unsigned>(ReadClock());
    volumeIdentifier = volumeName;
    volumeSetIdentifier = String(now, "%8X");
    volumeSetIdentifier.Append(StringView("________"));
    volumeSetIdentifier.Append(volumeSetName);
}

template <typename Record>
void CUDFImageMaker::WriteDescriptor(ImageFile& file, Record& record, uint32_t sector) {
    Seal(record, sector);
    trace.AddRecord(record, sector, kTraceNoSize, 0);
    file.SeekSector(sector);
    file.Write(&record, sizeof(record));
}

template <typename Record>
void CUDFImageMaker::WriteInBothSequences(Record& record, uint32_t slot) {
    // Each descriptor's main copy, then its reserve copy.
    for (uint32_t sequence : {kMainVdsLocation, kReserveVdsLocation})
        WriteDescriptor(*volumeHeadFile, record, sequence + slot);
}

void CUDFImageMaker::WriteVolumeRecognitionSequence() {
    VolumeStructureDescriptor descriptor;
    for (const VolumeRecognitionEntry& entry : kVolumeRecognitionSequence) {
        BuildVolumeStructureDescriptor(descriptor, entry.standardIdentifier);
        trace.AddRecord(descriptor, entry.sector, kTraceNoSize, 0);
        volumeHeadFile->SeekSector(entry.sector);
        volumeHeadFile->Write(&descriptor, sizeof(descriptor));
    }
}

void CUDFImageMaker::WriteVolumeDescriptorSequences() {
    Timestamp now;
    MakeRecordingTimestamp(ReadClock(), now);

    PrimaryVolumeDescriptor primary;
    BuildPrimaryVolumeDescriptor(primary, volumeIdentifier, volumeSetIdentifier, now);
    WriteInBothSequences(primary, kPrimaryVolumeDescriptorSlot);
    ImplementationUseVolumeDescriptor implementationUse;
    BuildImplementationUseVolumeDescriptor(implementationUse, volumeIdentifier);
    WriteInBothSequences(implementationUse, kImplementationUseVolumeDescriptorSlot);
    PartitionDescriptor partition;
    BuildPartitionDescriptor(partition, totalSectors);
    WriteInBothSequences(partition, kPartitionDescriptorSlot);
    LogicalVolumeDescriptor logicalVolume;
    BuildLogicalVolumeDescriptor(logicalVolume, volumeIdentifier, allocations.ElementAt(fileSystemArea.StartMark)->Start());
    WriteInBothSequences(logicalVolume, kLogicalVolumeDescriptorSlot);
    UnallocatedSpaceDescriptor unallocatedSpace;
    BuildUnallocatedSpaceDescriptor(unallocatedSpace);
    WriteInBothSequences(unallocatedSpace, kUnallocatedSpaceDescriptorSlot);
    TerminatingDescriptor terminating;
    BuildTerminatingDescriptor(terminating);
    WriteInBothSequences(terminating, kTerminatingDescriptorSlot);

    // The integrity sequence: every node of the build has taken its unique ID.
    LogicalVolumeIntegrityDescriptor integrity;
    BuildLogicalVolumeIntegrityDescriptor(integrity, now, NextUniqueId(), totalSectors, elementCount,
                                          static_cast<uint32_t>(directories.Count()));
    WriteDescriptor(*volumeHeadFile, integrity, kIntegritySequenceLocation);
    WriteDescriptor(*volumeHeadFile, terminating, kIntegritySequenceLocation + 1);
}

void CUDFImageMaker::BuildFileSetDescriptor(FileSetDescriptor& record, uint32_t fileSetBlock) {
    Timestamp now;
    MakeRecordingTimestamp(ReadClock(), now);
    FillFileSetDescriptor(record, fileSetBlock, volumeIdentifier, now);
    Seal(record, fileSetBlock);
}

void CUDFImageMaker::WriteFileSet() {
    uint32_t fileSetBlock = allocations.ElementAt(fileSystemArea.StartMark)->Start();
    FileSetDescriptor fileSet;
    BuildFileSetDescriptor(fileSet, fileSetBlock);
    fileSystemFile->SeekSector(partitionStart + fileSetBlock);
    fileSystemFile->Write(&fileSet, sizeof(fileSet));
    trace.AddRecord(fileSet, partitionStart + fileSetBlock, kTraceNoSize, 0);
    TerminatingDescriptor terminating;
    BuildTerminatingDescriptor(terminating);
    Seal(terminating, fileSetBlock + 1);
    fileSystemFile->SeekSector(partitionStart + fileSetBlock + 1);
    fileSystemFile->Write(&terminating, sizeof(terminating));
    trace.AddRecord(terminating, partitionStart + fileSetBlock + 1, kTraceNoSize, 0);
}

void CUDFImageMaker::WriteFileEntries(IFld* layout) {
    for (uint32_t e = 1; e < elementCount; ++e) {
        FileNode* node = elementNodes[e];
        if (node == nullptr)
            continue;
        // Every node the walk linked into a directory has an identifier
        // pointing at its entry, so every one of them gets its entry written:
        // files, and also place-holders and empty elements listed in the tree.
        if (node->HasEntryAllocation()) {
            uint32_t sector = node->EntryBlock() + partitionStart;
            const FileEntryRecord& record = node->SealEntry();
            fileSystemFile->SeekSector(sector);
            fileSystemFile->Write(record.Bytes(), node->EntryWriteSize());
            // An entry of more than one descriptor shows the size written.
            unsigned traceSize = record.AllocationDescriptorCount() > 1 ? node->EntryWriteSize() : kTraceNoSize;
            trace.AddRecord(record, sector, traceSize, 0);
            if (trace.IsEnabled())
                trace.AddRecord(node->Path(), node->DataStartBlock() + partitionStart, kTraceNoSize, 0);
        }
        layout->SetStartLsn(e, node->DataStartBlock() + partitionStart);
        layout->SetBlockSize(e, node->BlockCount());
    }
}

void CUDFImageMaker::WriteDirectories(IdentifiersAhead* ahead) {
    ImageFile& file = *fileSystemFile;
    for (ListPosition at = directories.First(); at.IsValid(); at.Next()) {
        DirectoryNode* directory = directories.ElementAt(at);
        uint32_t sector = directory->EntryBlock() + partitionStart;
        const FileEntryRecord& record = directory->SealEntry();
        file.SeekSector(sector);
        file.Write(record.Bytes(), directory->EntryWriteSize());
        trace.AddRecord(record, sector, kTraceNoSize, 0);
        uint32_t offset = 0;
        if (directory->IsEmbedded()) {
            // The identifiers follow the entry in its own block.
            offset = directory->EntryWriteSize();
        } else {
            sector = directory->DataStartBlock() + partitionStart;
            file.SeekSector(sector);
        }
        if (ahead != nullptr) {
            const std::vector<unsigned char> bytes = ahead->Next();
            constexpr std::size_t kMostAtOnce = std::size_t{1} << 30;
            for (std::size_t done = 0; done < bytes.size(); done += kMostAtOnce)
                file.Write(bytes.data() + done, static_cast<unsigned>(std::min(bytes.size() - done, kMostAtOnce)));
            continue;
        }
        List<FileIdentifierNode>& identifiers = directory->Identifiers();
        for (ListPosition it = identifiers.First(); it.IsValid(); it.Next()) {
            FileIdentifierNode* identifier = identifiers.ElementAt(it);
            // Tag location: the block in which the identifier starts.
            const FileIdentifierRecord& record = identifier->SealIdentifier(file.CurrentSector() - partitionStart);
            const uint32_t size = record.IdentifierSize();
            file.Write(record.Bytes(), size);
            trace.AddRecord(record, identifier->Target()->Name(), sector + offset / kBlockSize, size,
                            offset % kBlockSize);
            offset += size;
        }
    }
}

// --- The walk ----------------------------------------------------------------

bool CUDFImageMaker::HoldsVideoTs(IFld* layout, uint32_t directory) const {
    // A DVD-Video disc: its VIDEO_TS folder sits in the root. The walk meets
    // a broken chain of children itself; this look stops after as many
    // children as the layout has elements.
    unsigned long c = layout->GetFirstElemInDir(directory);
    for (uint32_t seen = 0; c != 0 && seen < elementCount; c = layout->GetNextSiblingElem(c), ++seen) {
        if (c < elementCount && layout->IsDirectory(c) && ElementText(layout, c) == vekudfs::kVideoTsFolder)
            return true;
    }
    return false;
}

bool CUDFImageMaker::RootHoldsVideoTs(IFld* layout) const {
    const unsigned long root = layout->GetRootDir();
    return root != 0 && root < elementCount && HoldsVideoTs(layout, static_cast<uint32_t>(root));
}

void CUDFImageMaker::VisitDirectory(IFld* layout, uint32_t element) {
    if (element == 0 || element >= elementCount)
        RaiseLayoutFault(layout, element, "is not an element of the layout");
    auto* entry = new AllocationRecord(1);
    allocations.Insert(fileSystemArea.EndMark, entry, true);
    auto* data = new AllocationRecord(0);
    allocations.Insert(fileSystemArea.EndMark, data, true);

    DirectoryNode* node;
    String name;
    if (currentDirectory == nullptr) {
        node = new DirectoryNode(BuildSettings::Instance()->SourceRoot(), data, true);
    } else {
        name = ElementName(layout, element);
        node = new DirectoryNode(HostPath(currentDirectory->FolderPath(), name), data, false);
    }
    node->SetEntryAllocation(entry);
    node->AddIdentifier(new FileIdentifierNode(currentDirectory != nullptr ? currentDirectory : node, true));
    directories.Append(node);

    if (currentDirectory == nullptr)
        dvdVideoZone = HoldsVideoTs(layout, element);
    const vekudfs::FolderLevel level = currentDirectory == nullptr ? vekudfs::FolderLevel::Root
                                       : directoryStack.IsEmpty()  ? vekudfs::FolderLevel::InRoot
                                                                   : vekudfs::FolderLevel::Deeper;
    if (vekudfs::NeverEmbedded(dvdVideoZone, level, name.CStr()))
        node->NeverEmbed();

    if (currentDirectory != nullptr) {
        currentDirectory->AddIdentifier(new FileIdentifierNode(node, false));
        directoryStack.Append(new DirectoryCell{currentDirectory});
    }
    currentDirectory = node;

    for (unsigned long c = layout->GetFirstElemInDir(element); c != 0; c = layout->GetNextSiblingElem(c)) {
        if (c >= elementCount)
            RaiseLayoutFault(layout, static_cast<uint32_t>(c), "is not an element of the layout");
        if (layout->IsDirectory(c))
            VisitDirectory(layout, static_cast<uint32_t>(c));
        else
            VisitFile(layout, static_cast<uint32_t>(c));
    }

    currentDirectory->CompleteDirectory();
    if (!directoryStack.IsEmpty()) {
        ListPosition top = directoryStack.Last();
        DirectoryCell* cell = directoryStack.Detach(top);
        currentDirectory = cell->node;
        delete cell;
    }
}

void CUDFImageMaker::VisitFile(IFld* layout, uint32_t element) {
    FileNode* node = elementNodes[element];
    if (node == nullptr)
        RaiseLayoutFault(layout, element, "is in the directory tree but reserves no data on the disc");
    // A second identifier would leave the first entry block unwritten.
    if (node->HasEntryAllocation())
        RaiseLayoutFault(layout, element, "is in the directory tree more than once");
    auto* entry = new AllocationRecord(1);
    allocations.Insert(fileSystemArea.EndMark, entry, true);
    node->SetEntryAllocation(entry);
    const char* text = ElementText(layout, element);
    node->SetSourcePath(currentDirectory->FolderPath(), names.Keep(text, std::strlen(text)));
    IFld::SourceStatus known;
    if (sourceExaminer != nullptr && layout->GetSourceStatus(element, known))
        sourceExaminer->Examine(node, HostFileStatus{known.size, known.mode, known.accessTime, known.modificationTime});
    else if (sourceExaminer != nullptr)
        sourceExaminer->Examine(node);
    else
        node->ExamineSource();
    currentDirectory->AddIdentifier(new FileIdentifierNode(node, false));
}

// --- The write sequence ---------------------------------------------------

void CUDFImageMaker::ReadDataBlocks(IFld* layout) {
    // Two lines a data block: on a disc of many small files formatting them
    // costs more than the rest of this loop, so a listing the host throws
    // away is not made (its running total still counts).
    const bool listed = !IsHostStreamDiscarded(stdout);
    for (uint32_t c = 2; c <= dataBlockCount; ++c) {
        unsigned long e = layout->GetDataBlockIndex(static_cast<int>(c));
        if (e == 0 || e >= elementCount)
            RaiseLayoutFault(layout, static_cast<uint32_t>(e), "is listed as a data block but is not an element of the layout");
        uint64_t size = 0;
        unsigned int layer = 0;
        layout->GetSize(e, size);
        layout->GetLayer(e, layer);

        uint64_t bytes = size;
        uint64_t shown = vekudfs::BlockCount(bytes);
        uint32_t blocks = shown > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(shown);
        listingTotalBlocks += blocks;
        if (listed) {
            std::printf("File #%u, layer %u, %s, %u blocks, %s\n", c, layer, KindText(layout, e), blocks,
                        ElementText(layout, e));
            std::printf("Total blocks: %u\n", listingTotalBlocks);
        }

        bool isEmpty = layout->IsEmpty(e);
        bool isFileSystem = layout->IsFileSys(e);
        bool takesRoom = layout->IsFile(e) || layout->IsPlaceHolder(e) || isEmpty || isFileSystem;
        if (!takesRoom || (bytes == 0 && isEmpty))
            continue;
        if (isFileSystem) {
            ReserveFileSystemArea(bytes, layer != 0);
            continue;
        }
        if (elementNodes[e] != nullptr)
            RaiseLayoutFault(layout, static_cast<uint32_t>(e), "is listed as a data block more than once");
        AllocationRecord* record = ReserveData(bytes, layer != 0);
        elementNodes[e] = new FileNode(record, record->Count());
    }
}

void CUDFImageMaker::CheckWalkReachedFiles(IFld* layout) {
    // The entry block of every listed file is written later: a file the walk
    // did not reach would have none.
    for (uint32_t e = 1; e < elementCount; ++e) {
        if (elementNodes[e] != nullptr && !elementNodes[e]->HasEntryAllocation() && layout->IsFile(e))
            RaiseLayoutFault(layout, e, "is a listed file that the directory tree does not reach");
    }
}

void CUDFImageMaker::PlanImage(IFld* layout) {
    elementCount = static_cast<uint32_t>(layout->GetNumElem() + 1);
    // Nothing is ever written into the reserved block. It opens layer 0's
    // contents, except on two layers, where it opens layer 1's; but a
    // DVD-Video disc keeps it on layer 0 there too, so that its VIDEO_TS
    // files run on across the layer change without a gap: players find the
    // video by the sector addresses its IFO files record.
    const bool onLayer1 = vekudfs::ReservedBlockOnLayer1(layer1Sectors != 0, RootHoldsVideoTs(layout));
    allocations.Insert(onLayer1 ? layer1Area.EndMark : layer0Area.EndMark,
                       new AllocationRecord(vekudfs::kReservedBlocks), true);
    dataBlockCount = static_cast<uint32_t>(layout->GetNumDataBlock());
    elementNodes = new FileNode*[elementCount]();
    ReadDataBlocks(layout);
    if (fileSystemRoom == 0)
        throw CDiskImageException(6, StringView());
    // The files are examined while the walk goes on. A fault the walk meets
    // gives way to a file that failed before it: that is what examining each
    // file in turn would have raised.
    SourceExaminer examiner;
    sourceExaminer = &examiner;
    try {
        VisitDirectory(layout, static_cast<uint32_t>(layout->GetRootDir()));
    } catch (...) {
        sourceExaminer = nullptr;
        examiner.Finish();
        throw;
    }
    sourceExaminer = nullptr;
    examiner.Finish();
    CheckWalkReachedFiles(layout);
    CompleteLayout();
}

void CUDFImageMaker::WriteStructures(IFld* layout) {
    // The directories' identifiers are made on a thread while the entries are
    // written; a trace takes each identifier as it is written, so with a
    // trace they are made then.
    std::optional<IdentifiersAhead> ahead;
    if (!trace.IsEnabled())
        ahead.emplace(directories);
    uint32_t fileSetBlock = allocations.ElementAt(fileSystemArea.StartMark)->Start();
    // From here on the window writes volume sector 257 + F at file block 258.
    fileSystemFile->SetBaseSector(partitionStart + fileSetBlock - kFileSystemFileBlock);
    WriteVolumeRecognitionSequence();
    WriteVolumeDescriptorSequences();

    AnchorVolumeDescriptorPointer anchor;
    BuildAnchorVolumeDescriptorPointer(anchor);
    WriteDescriptor(*volumeHeadFile, anchor, kFirstAnchorSector);
    WriteDescriptor(*volumeTailFile, anchor, totalSectors - 1);

    WriteFileSet();
    WriteFileEntries(layout);
    WriteDirectories(ahead ? &*ahead : nullptr);
}

void CUDFImageMaker::WriteImage(IFld* layout, IMedia* media, const String& volumeSetName, const String& volumeName) {
    media->GetLayerCapacities(&layer0Sectors, &layer1Sectors);
    PrepareOutput(layer0Sectors + layer1Sectors, volumeSetName, volumeName);
    PlanImage(layout);
    WriteStructures(layout);
    trace.WriteTrace();
    // A failure from here on destroys the writer unclosed, which voids the registration.
    CVirtualDvdWriter writer = media->GetVirtualDvd().OpenForWriting();
    RegisterWithVirtualDvd(writer);
    writer.Close();
    volumeHeadFile->Close();
    fileSystemFile->Close();
    volumeTailFile->Close();
}

// --- Virtual DVD registration ----------------------------------------------

void CUDFImageMaker::RegisterWithVirtualDvd(CVirtualDvdWriter& writer) {
    uint32_t fileSetBlock = allocations.ElementAt(fileSystemArea.StartMark)->Start();
    const char* image = kImageFileName.CStr();
    // Each folder with its drive, when it has one: a disc may take its
    // sources from another drive than its image file's.
    writer.BeginDirectory(BuildSettings::Instance()->OutputLocation().CStr());
    // The pieces of "udfs.bin": each at its window's byte position.
    writer.AddFile(image, kVolumeRecognitionSector, 3, kVolumeRecognitionSector * kBlockSize);
    writer.AddFile(image, kMainVdsLocation, 6, kMainVdsLocation * kBlockSize);
    writer.AddFile(image, kReserveVdsLocation, 6, kReserveVdsLocation * kBlockSize);
    writer.AddFile(image, kIntegritySequenceLocation, 2, kIntegritySequenceLocation * kBlockSize);
    writer.AddFile(image, kFirstAnchorSector, 1, kFirstAnchorSector * kBlockSize);
    writer.AddFile(image, partitionStart + fileSetBlock, fileSystemRoom + 2, kFileSystemFileBlock * kBlockSize);
    writer.AddFile(image, totalSectors - 1, 1, kTailFileBlock * kBlockSize);
    writer.FinishDirectory();

    for (ListPosition at = directories.First(); at.IsValid(); at.Next()) {
        DirectoryNode* directory = directories.ElementAt(at);
        writer.BeginDirectory(directory->FolderPath().CStr());
        List<FileIdentifierNode>& identifiers = directory->Identifiers();
        for (ListPosition it = identifiers.First(); it.IsValid(); it.Next()) {
            FileEntryNode* target = identifiers.ElementAt(it)->Target();
            if (target->IsDirectoryNode())
                continue;
            writer.AddFile(target->Name().CStr(), target->DataStartBlock() + partitionStart,
                           target->BlockCount(), 0);
        }
        writer.FinishDirectory();
    }
}
