#pragma once

#include <cstdint>

#include "entry/disk_image_maker.h"
#include "foundation/list.h"
#include "foundation/string.h"
#include "maker/allocation.h"
#include "maker/name_store.h"
#include "trace/structure_trace.h"

class CVirtualDvdWriter;
class DirectoryNode;
class FileNode;
class IdentifiersAhead;
class IFld;
class IMedia;
class ImageFile;
class SourceExaminer;
struct FileSetDescriptor;

// The maker's second base: nothing but a virtual destructor.
class CImageMakerObject {
public:
    virtual ~CImageMakerObject();
};

// One cell of the walk's directory stack; the stack owns the cell, not the node.
struct DirectoryCell {
    DirectoryNode* node;
};

// Turns one layout into one UDF 1.02 image: reads the layout, plans every
// block, writes the structures into "udfs.bin", reports the positions back to
// the layout and registers the disc with the virtual DVD. Serves one build.
class CUDFImageMaker : public IDiskImageMaker, public CImageMakerObject {
public:
    CUDFImageMaker();
    CUDFImageMaker(const CUDFImageMaker&) = delete;
    CUDFImageMaker& operator=(const CUDFImageMaker&) = delete;
    // Never raises: windows still open are closed without checks.
    ~CUDFImageMaker() override;

    void WriteImage(IFld* layout, IMedia* media, const String& volumeSetName, const String& volumeName) override;
    // The data run of one element of size bytes, before the end of its layer's area.
    virtual AllocationRecord* ReserveData(uint64_t size, bool onLayer1);
    virtual void VisitDirectory(IFld* layout, uint32_t element);
    virtual void VisitFile(IFld* layout, uint32_t element);
    // The file-system area, where the file-system element of size bytes lies.
    virtual void ReserveFileSystemArea(uint64_t size, bool onLayer1);

    // Blocks of a size: never less than 1 (0 bytes take one block too).
    static uint32_t BlockCountOf(uint64_t size);

protected:
    void PrepareOutput(uint32_t capacity, const String& volumeSetName, const String& volumeName);
    // Takes n blocks from freeBlocks; raises code 3 when fewer remain.
    uint32_t ConsumeBlocks(uint32_t n);
    // After the walk: checks the room, adds the pads and fixes every position.
    void CompleteLayout();
    void RegisterWithVirtualDvd(CVirtualDvdWriter& writer);
    void WriteVolumeRecognitionSequence();
    void WriteVolumeDescriptorSequences();
    void BuildFileSetDescriptor(FileSetDescriptor& record, uint32_t fileSetBlock);

    // The three records every image starts with and the two layer areas.
    void CreateLayerRecords();
    // From the reserved block to the final position of every block.
    void PlanImage(IFld* layout);
    // Every structure of the image, once every position is final.
    void WriteStructures(IFld* layout);
    void ReadDataBlocks(IFld* layout);
    void CheckWalkReachedFiles(IFld* layout);
    // Whether the directory (the root: the layout's root) has a child folder
    // "VIDEO_TS". Needs elementCount.
    bool HoldsVideoTs(IFld* layout, uint32_t directory) const;
    bool RootHoldsVideoTs(IFld* layout) const;
    void WriteFileSet();
    void WriteFileEntries(IFld* layout);
    // Each directory's entry and identifiers; the identifiers from ahead
    // when given, else made as they are written.
    void WriteDirectories(IdentifiersAhead* ahead);
    // Seals a record of the volume for its sector, traces it and writes it whole there.
    template <typename Record>
    void WriteDescriptor(ImageFile& file, Record& record, uint32_t sector);
    // The same at slot of the main and then of the reserve sequence.
    template <typename Record>
    void WriteInBothSequences(Record& record, uint32_t slot);

    FileNode** elementNodes;
    // During PlanImage's walk: examines the files the walk reaches. Without
    // one, VisitFile examines each file itself.
    SourceExaminer* sourceExaminer;
    // The names of the walk's files, which their nodes point at.
    NameStore names;
    List<DirectoryNode> directories;
    List<DirectoryCell> directoryStack;
    DirectoryNode* currentDirectory;
    String volumeIdentifier;
    String volumeSetIdentifier;
    StructureTrace trace;
    ImageFile* volumeHeadFile;
    ImageFile* fileSystemFile;
    ImageFile* volumeTailFile;
    uint32_t totalSectors;
    uint32_t layer0Sectors;
    uint32_t layer1Sectors;
    uint32_t partitionStart;
    uint32_t freeBlocks;
    uint32_t dataBlockCount;
    uint32_t elementCount;
    uint32_t fileSystemRoom;
    AllocationList allocations;
    AllocationArea fileSystemArea;
    AllocationArea layer0Area;
    AllocationArea layer1Area;
    // The root has a VIDEO_TS folder: the root, VIDEO_TS and AUDIO_TS keep
    // their identifiers in data blocks of their own, since DVD-Video players
    // follow allocation descriptors only.
    bool dvdVideoZone;
};
