#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "foundation/string.h"

// A window on a host file addressed by sector number: the base sector lies at
// byte 0 of the file, the sector after it at byte blockSize, and so on. Every
// host failure raises CDiskImageException code 2 with the path given to Open.
// Several windows may be open on one path at once, each with its own stream,
// position and base sector; all must be opened before the first write, since
// opening truncates the file.
//
// A window on a disk file hands its bytes, in chunks of 1 MiB, to a thread
// of its own that writes each at its place, so that the host's share of the
// writing runs beside the making of the next records. A failure of that
// thread is raised by the next Write or Close, or by the next SeekSector
// that moves the stream, as a stream's buffer would have raised it when
// flushed. Other files (a pipe, a device) are written through the stream
// alone.
class ImageFile {
public:
    ImageFile();
    // Closes a stream that is still open, without checks; never raises.
    ~ImageFile();
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    // Creates the file, or truncates it to length 0, for binary writing.
    void Open(const String& path, unsigned blockSize, unsigned baseSector);
    // Moves to byte (sector - base sector) x block size; positions are 64-bit.
    // A sector below the base sector is refused. On failure prints "Unable to
    // set file pointer on image file!" on standard output, then raises.
    int SeekSector(unsigned sector);
    // Writes byteCount bytes at the current position; raises when fewer were
    // written or the stream's error indicator is set, or when the writing
    // thread failed (either stays, so every later Write and Close raises too).
    unsigned Write(const void* data, unsigned byteCount);
    // The sector at the current position: position / block size + base sector.
    uint32_t CurrentSector() const;
    // Later SeekSector and CurrentSector calls use the new base; nothing moves.
    void SetBaseSector(unsigned baseSector);
    // Waits for the writing thread, then flushes and closes; raises (and stays
    // open) when the data did not all reach the file. Does nothing when no
    // stream is open.
    void Close();

private:
    class Writer;
    struct Chunk;

    [[noreturn]] void Fail() const;
    // Raises when the writing thread failed.
    void CheckWriter() const;
    // Hands the bytes gathered to the writing thread; the next ones go on in
    // the same chunk, or in a new one once it is full.
    void HandOver();
    // Copies byteCount bytes into chunks, handing each over when full; null
    // data gathers zeros.
    void Gather(const void* data, std::size_t byteCount);
    // Writes the zeros a shortcut seek left pending, so the stream reaches position_.
    void FillGap();
    // Takes the position from the stream again, after a failure left it unknown.
    void Resync();

    String path_;
    uint32_t blockSize_;
    uint32_t baseSector_;
    std::FILE* stream_;
    // The stream's buffer, owned by the window: the C library, given none,
    // keeps one of a file-system block (4 KiB), and writing the image a block
    // per call cost as much as all the rest of writing it. Freed with the window.
    char* buffer_;
    // Moving the stream flushes its buffer, so each file entry written after
    // its own seek cost a write call. The window keeps its position itself:
    // a seek to where the stream stands is skipped, and a short seek forwards
    // over bytes this window never wrote becomes zeros, written before the
    // next data (a seek never followed by data leaves the file as it was).
    bool seekable_;          // false for a pipe: every seek goes to the host, which refuses it
    uint64_t position_;      // the window's position, pending zeros included
    uint64_t pendingZeros_;  // zeros to write before the next data; the stream stands this much before
    uint64_t writtenEnd_;    // the end of the farthest byte this window has written
    // Of a disk file only: the writing thread, and the chunk being filled,
    // whose bytes from pieceStart_ to chunkUsed_ are those from chunkStart_
    // up to the stream's position, not yet handed over.
    std::unique_ptr<Writer> writer_;
    Chunk* chunk_;
    std::size_t pieceStart_;
    std::size_t chunkUsed_;
    uint64_t chunkStart_;
};
