#pragma once

// The registration of one disc: which host file supplies which sectors.
//
// A disc of discSectors sectors (of kSectorSize bytes) is made of pieces. A piece names
// a host file (group directory + "/" + file name) that supplies sectorCount
// consecutive sectors from firstSector on, read from byte bytePosition of the
// file on; past the end of the file the piece reads as zeros. Sectors that no
// piece covers read as zeros.
//
// Pieces of "udfs.bin" (the image file the library writes) carry no stamp;
// every other piece is a source file and carries its size and modification
// time at build time, so that a changed source is found before it silently
// changes the disc. "udfs.bin" itself is stamped when the registration is
// saved, once the build has written it whole, so that an image file cut short
// or rewritten since is found too.
//
// Saved beside "udfs.bin" as "udfs.map", a text file described in
// docs/registration-format.md.

#include "platform/platform.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vekudfs/disc_rules.h"

namespace vekmedia {

inline constexpr uint32_t kSectorSize = vekudfs::kSectorSize;
inline constexpr const char* kImageFileName = "udfs.bin";
inline constexpr const char* kRegistrationFileName = "udfs.map";

// A source file's size and modification time (nanoseconds since 1970).
struct SourceStamp {
    uint64_t size = 0;
    int64_t mtimeNs = 0;
    bool operator==(const SourceStamp&) const = default;
};

struct Piece {
    std::string fileName;  // relative to the group's directory; any bytes but NUL, not empty
    uint32_t firstSector = 0;
    uint32_t sectorCount = 0;
    uint32_t bytePosition = 0;
    std::optional<SourceStamp> source;  // empty for pieces of "udfs.bin"

    uint64_t EndSector() const { return uint64_t(firstSector) + sectorCount; }
    bool operator==(const Piece&) const = default;
};

struct Group {
    std::string directory;  // absolute host path, "/" separators
    std::vector<Piece> pieces;
    bool operator==(const Group&) const = default;
};

struct Registration {
    uint64_t discSectors = 0;
    std::vector<Group> groups;  // in registration order: the output folder first, then the source tree
    // "udfs.bin" of the first group as it was saved with the registration; empty
    // before it is saved, and in a registration of format version 1.
    std::optional<SourceStamp> imageFile;
    bool operator==(const Registration&) const = default;
};

// The host path of a piece's file.
std::string PiecePath(const Group& group, const Piece& piece);

// A group's folder as a key, the same for every spelling of one folder
// ("/discs/movie/", "/discs/./movie"): the builder and its caller may spell
// the folders of one tree differently. On Windows, without the drive (a
// caller may name a folder from the root of the current drive, which the
// registration records with its drive) and with "/" as the separator.
std::string FolderKey(const std::string& directory);

// Whether a path starts with a Windows drive ("D:").
bool HasDrive(const std::string& path);

// The end of the highest piece: the disc size the pieces imply.
uint64_t EndOfHighestPiece(const Registration& registration);

// Throws MediaError (BadRegistration) unless the disc is no larger than the
// largest medium (kMaxMediumSectors), every piece lies inside the disc, no two
// pieces share a sector, every size fits a host file's offsets, every
// directory is absolute and every file name is non-empty.
void ValidateRegistration(const Registration& registration);

// outputDir + "/udfs.map".
std::string RegistrationPath(const std::string& outputDir);

// Validates, stamps the image file ("udfs.bin" of the first group, when the
// registration has pieces of it) as it is now, and writes mapPath through a
// temporary file in the same folder whose data are written out to the disk
// before it is renamed into place (the rename is not synced): the
// file is either the complete new registration or whatever was there before.
// Call it once "udfs.bin" is complete; the stamp saved is the file's, not
// registration.imageFile. Throws MediaError (Io also when the image file
// cannot be examined).
void SaveRegistration(const Registration& registration, const std::string& mapPath);

// Reads a registration saved by SaveRegistration and validates it. Throws
// MediaError (BadRegistration) naming the file and the line of the first fault,
// or (Io) when the file cannot be read.
Registration LoadRegistration(const std::string& mapPath);

// Loads outputDir's registration for a command that reads the disc (export,
// mount). A registration names the host files the disc is read from, with the
// sizes and times that let them pass the checks: whoever may write it chooses
// what the command reads, and a privileged command would copy or serve files
// its author may not read. So unless trustFolder says otherwise, the output
// folder and the registration must belong to the user running the command,
// root included (MediaError Untrusted, naming the owner); then as LoadRegistration.
Registration OpenRegistration(const std::string& outputDir, bool trustFolder = false);

// Removes the temporary files of registrations that builds killed while saving
// left in outputDir (".udfs.map.tmp-PID-N" of a process that is gone). Call it
// while holding the folder's lock, so that no build of another process saves
// one meanwhile. Best effort: a file that cannot be removed stays.
void RemoveStaleRegistrationTemporaries(const std::string& outputDir);

// Removes mapPath if it exists, so that a failed build cannot leave an older
// registration next to a newer, partly written "udfs.bin". Throws MediaError (Io).
void DiscardRegistration(const std::string& mapPath);

// A source file, or the image file, that is no longer as the build saw it.
struct SourceProblem {
    std::string path;
    std::string what;  // "missing", "size was 5000 bytes, now 5001", ...
    bool imageFile = false;  // the problem is of "udfs.bin", not of a source
};

// The image file, when its stamp was saved, and every stamped piece whose file
// is missing, unreadable to stat, no longer a regular file, or differs in size
// or modification time, in registration order.
std::vector<SourceProblem> FindChangedSources(const Registration& registration);

// How a file held open at path differs from its stamp, or nothing: the
// open file's own status (rewritten in place), and the file now at path
// (replaced under its name, or gone). For a copy that checks each source
// once its bytes are copied.
std::optional<std::string> ChangeOfOpenFile(const vekplatform::File& file, const std::string& path,
                                            const SourceStamp& stamp);

// Throws MediaError (SourcesChanged) listing every problem of FindChangedSources, one per line.
void RequireUnchangedSources(const Registration& registration);

}  // namespace vekmedia
