#pragma once

#include <cstdint>

// The layout engine's view of a laid-out disc, as the image builder reads it.
// Elements are numbered from 1 to GetNumElem(); 0 means "no element".
// Data blocks are numbered from 1 to GetNumDataBlock(), in disc order; the
// builder never visits data block 1.
class IFld {
public:
    virtual ~IFld() = default;

    virtual unsigned long GetNumElem() = 0;
    virtual unsigned long GetNumDataBlock() = 0;
    virtual unsigned long GetDataBlockIndex(int dataBlock) = 0;
    virtual unsigned long GetRootDir() = 0;
    virtual unsigned long GetFirstElemInDir(unsigned long element) = 0;
    virtual unsigned long GetNextSiblingElem(unsigned long element) = 0;

    // Texts stay valid until the layout changes; callers copy them at once.
    virtual bool GetSrcPath(unsigned long element, const char** text) = 0;
    virtual bool GetName(unsigned long element, const char** name) = 0;
    virtual bool GetVolName(const char** text) = 0;
    virtual bool GetVolSetName(const char** text) = 0;
    // Bytes, 64-bit on every system (unsigned long is 32 bits on Windows).
    virtual bool GetSize(unsigned long element, uint64_t& size) = 0;
    virtual bool GetLayer(unsigned long element, unsigned int& layer) = 0;

    virtual bool IsEmpty(unsigned long element) = 0;
    virtual bool IsDirectory(unsigned long element) = 0;
    virtual bool IsFile(unsigned long element) = 0;
    virtual bool IsPlaceHolder(unsigned long element) = 0;
    virtual bool IsFileSys(unsigned long element) = 0;

    // Positions reported back by the builder: absolute sector of the data and
    // the number of blocks reserved. The builder reports them only once its
    // walk has examined every source file of the tree (the size and times it
    // records for each are what it found then), and it examines no source
    // file after the first SetStartLsn: a file changed from then on changes
    // no record of the disc, only the data a reader of the disc finds.
    virtual bool SetStartLsn(unsigned long element, unsigned long sector) = 0;
    virtual bool SetBlockSize(unsigned long element, unsigned long blocks) = 0;

    // A source file's attributes as whoever made the layout examined the file
    // (a folder walk), for a builder that records them instead of examining
    // the file again. Telling a file changed since is then the caller's part:
    // the sizes and times registered for the disc show it.
    struct SourceStatus {
        uint64_t size = 0;
        uint32_t mode = 0;       // POSIX permission bits (0644 ...)
        int64_t accessTime = 0;  // seconds since 1970-01-01 00:00 UTC
        int64_t modificationTime = 0;
    };
    // False when the layout holds none for the element: the builder then
    // examines the host file itself.
    virtual bool GetSourceStatus(unsigned long element, SourceStatus& status) {
        (void)element;
        (void)status;
        return false;
    }
};
