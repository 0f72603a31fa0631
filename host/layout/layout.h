#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vekudfs/disc_rules.h"
#include "vekudfs/ifld.h"

namespace veklayout {

// The layout engine: a laid-out disc held in memory, as the image builder
// reads it through IFld.
//
// A Layout is a set of numbered elements (1 to ElementCount()) and a list of
// data blocks in disc order.
//
// - Element 1 is always the root directory. Its source path is the disc's
//   source folder, from which the image builder reads every file: a file is
//   read at the root's source path followed by its path in the tree, so the
//   source paths of the other elements are the host's record of where each
//   element came from and are not read by the builder.
// - The tree is held as first-child / next-sibling links; AppendChild keeps
//   them in order. The children's order is the order of the directory on disc.
// - Data block 1 is the root and is never visited by the builder; data blocks
//   2 onward are reserved on the disc in their order, each on its element's
//   layer. Every file, place-holder and non-empty empty element of the tree
//   needs one, and so does the one file-system element, which reserves the
//   room for all file entries and directories.
// - Names are the host's bytes (UTF-8 on this platform, but any bytes pass).
//
// Building (tests, the folder scan, the layout file reader):
//
//     Layout layout("/discs/movie");                       // element 1, data block 1
//     auto fs = layout.AddElement(ElementKind::FileSystem, "(file system)", 40960);
//     auto dir = layout.AddChild(Layout::kRoot, ElementKind::Directory, "VIDEO_TS");
//     auto ifo = layout.AddChild(dir, ElementKind::File, "VIDEO_TS.IFO", 12288);
//     layout.AddDataBlock(fs);                             // data block 2
//     layout.AddDataBlock(ifo);                            // data block 3
//     layout.SetVolumeName("MOVIE");
//     if (auto problems = layout.Validate(); !problems.empty()) ...
//
// After a build, StartLsn(e) and BlockSize(e) give what the builder wrote back
// (0 when it reported nothing for the element).
//
// Texts handed out through IFld stay valid until the layout changes.

enum class ElementKind : uint8_t { Directory, File, PlaceHolder, Empty, Marker, FileSystem };

// "directory", "file", "placeholder", "empty", "marker", "filesystem": the
// names the layout file uses.
const char* KindName(ElementKind kind);
std::optional<ElementKind> KindFromName(std::string_view name);

// The failure of every layout operation that meets bad input: a folder that
// cannot be read, a malformed layout file, names the disc cannot hold, a
// layout that fits no medium. Message() says what failed; Problems() lists
// the offenders one by one (possibly none). what() is both, one per line.
class LayoutError : public std::runtime_error {
public:
    explicit LayoutError(const std::string& message, std::vector<std::string> problems = {});
    const std::string& Message() const { return message_; }
    const std::vector<std::string>& Problems() const { return problems_; }

private:
    std::string message_;
    std::vector<std::string> problems_;
};

// Disc names, encoded as the image builder encodes them (vekudfs::EncodeName in
// vekudfs/disc_rules.h): byte for byte or one byte per character under
// compression ID 8, two bytes per character under ID 16; a character above
// U+FFFF cannot be stored. At most 253 bytes after the compression ID.
constexpr std::size_t kMaxDiscNameBytes = vekudfs::kMaxFileIdentifierLength - 1;
bool IsValidUtf8(std::string_view text);
// The compression ID followed by the encoded characters, or nothing when the
// name holds a character above U+FFFF. "é.txt" gives 08 E9 2E 74 78 74.
std::optional<std::string> EncodeDiscName(std::string_view name);
// The size EncodeDiscName gives, without making the text.
std::optional<std::size_t> EncodedDiscNameSize(std::string_view name);

// What the image builder records of a source file besides its size, as the
// walk examined it: the builder takes it instead of examining the file again.
// Its modification time is the one kept in nanoseconds beside it.
struct WalkedAttributes {
    int64_t accessedSeconds = 0;  // since 1970-01-01 00:00 UTC, rounded down
    uint16_t permissions = 0;     // the mode's permission bits (07777)
    // False for an element the walk examined no file for, and for a file
    // whose modification time nanoseconds since 1970 cannot hold.
    bool walked = false;
};

// Whole seconds of a time in nanoseconds since 1970, rounded down (before 1970 too).
constexpr int64_t WholeSeconds(int64_t nanoseconds) {
    return nanoseconds / 1000000000 - (nanoseconds % 1000000000 < 0 ? 1 : 0);
}

class Layout : public IFld {
public:
    static constexpr unsigned long kRoot = 1;

    // Element 1, the root directory with the given source folder, and data
    // block 1 (the root).
    explicit Layout(std::string sourceFolder = {});

    // ---- building -------------------------------------------------------
    // A new element, linked to nothing; returns its number.
    unsigned long AddElement(ElementKind kind, std::string name, uint64_t size = 0, unsigned layer = 0,
                             std::string sourcePath = {});
    // AddElement, then AppendChild(parent, new element).
    unsigned long AddChild(unsigned long parent, ElementKind kind, std::string name, uint64_t size = 0,
                           std::string sourcePath = {}, unsigned layer = 0);
    // Makes child the last child of parent. Throws std::invalid_argument when
    // an element is out of range, child is the root or already has a parent.
    void AppendChild(unsigned long parent, unsigned long child);
    // Raw links, for building broken layouts in tests: no checks besides the
    // range of element (0 is allowed as the target and means "none"; any
    // other value is stored as given, even out of range, except that links
    // are 32-bit: a value above 4294967295 is stored as 4294967295).
    void SetFirstChild(unsigned long element, unsigned long child);
    void SetNextSibling(unsigned long element, unsigned long sibling);
    // Appends a data block; element is stored as given (Validate checks it).
    void AddDataBlock(unsigned long element);

    void SetKind(unsigned long element, ElementKind kind);
    void SetName(unsigned long element, std::string name);
    void SetSize(unsigned long element, uint64_t size);
    void SetLayer(unsigned long element, unsigned layer);
    void SetSourcePath(unsigned long element, std::string sourcePath);
    void SetVolumeName(std::string name) { volumeName_ = std::move(name); }
    void SetVolumeSetName(std::string name) { volumeSetName_ = std::move(name); }
    // Which medium the layout was made for ("dvd+r", "2295104", ...); the
    // library never reads it, the tool may.
    void SetMediaHint(std::string media) { mediaHint_ = std::move(media); }

    // ---- reading (element numbers must be in range: std::out_of_range) ---
    unsigned long ElementCount() const { return static_cast<unsigned long>(elements_.size()); }
    ElementKind Kind(unsigned long element) const { return At(element).kind; }
    const std::string& Name(unsigned long element) const { return At(element).name; }
    uint64_t Size(unsigned long element) const { return At(element).size; }
    unsigned Layer(unsigned long element) const { return At(element).layer; }
    const std::string& SourcePath(unsigned long element) const;
    // The directory that AppendChild linked the element into, 0 for none.
    unsigned long Parent(unsigned long element) const { return At(element).parent; }
    unsigned long FirstChild(unsigned long element) const { return At(element).firstChild; }
    unsigned long NextSibling(unsigned long element) const { return At(element).nextSibling; }
    // The children in order, following the links (stops at a link out of
    // range or after ElementCount() steps, so a broken chain cannot hang it).
    std::vector<unsigned long> Children(unsigned long element) const;

    // Data blocks are numbered from 1; DataBlocks()[0] is data block 1.
    const std::vector<unsigned long>& DataBlocks() const { return dataBlocks_; }
    const std::string& VolumeName() const { return volumeName_; }
    const std::string& VolumeSetName() const { return volumeSetName_; }
    const std::string& MediaHint() const { return mediaHint_; }

    // What the builder wrote back: absolute sector of the element's data and
    // its reserved block count; 0 when it reported nothing for the element.
    unsigned long StartLsn(unsigned long element) const { return At(element).startLsn; }
    unsigned long BlockSize(unsigned long element) const { return At(element).blockSize; }
    void ClearPositions();

    // `element 4 "VTS_01_1.VOB"`, for messages.
    std::string Describe(unsigned long element) const;
    // The element's path below the root ("VIDEO_TS/VIDEO_TS.IFO"), following
    // Parent links; the root gives "".
    std::string TreePath(unsigned long element) const;

    // ---- the tree as the image builder walks it --------------------------
    // Whether the builder takes the element for a file of the folder that
    // lists it: every entry of a directory that is not a directory itself (a
    // file, and a place-holder or an empty element that stands in a folder)
    // gets a file entry from the host file of that name, and the file's data
    // are registered from it.
    bool IsFileOfAFolder(unsigned long element) const {
        return Kind(element) != ElementKind::Directory && Parent(element) != 0;
    }
    // A directory of the tree, the host folder the builder forms for it (the
    // root's source path, made absolute as the virtual DVD makes a relative
    // one, with each name below it), and its files (IsFileOfAFolder) in the
    // layout's order, the order the builder registers them in.
    struct Folder {
        unsigned long directory = 0;
        std::string hostPath;
        std::vector<unsigned long> files;
    };
    // Every directory of the tree in the order of the builder's walk: the root
    // first, each folder before those below it, subfolders in the layout's
    // order. The builder registers one group per directory in this order,
    // after the output folder's. A directory linked twice is visited once.
    std::vector<Folder> Folders() const;

    // The rules the image builder's walk relies on. Returns one message per
    // break, each naming the element by number and name; empty when the
    // layout holds together:
    // - element 1 is a directory; every link and data block names an element
    //   in range; no element is linked twice and the links hold no cycle;
    // - every non-directory child reached from the root is a file, a
    //   place-holder or an empty element of non-zero size, and has a data
    //   block; only directories have children;
    // - every file listed in the data blocks is reached from the root;
    // - no element is listed in two data blocks;
    // - exactly one file-system element, listed in the data blocks.
    std::vector<std::string> Validate() const;
    // Names of the elements reached from the root that the disc cannot hold:
    // empty, "." or "..", containing "/" or a NUL byte, longer than 253 bytes
    // once encoded, holding a character above U+FFFF, or two children of one
    // directory with the same name once encoded. Call on a layout that passes
    // Validate.
    std::vector<std::string> CheckNames() const;

    // Same elements, links, data blocks and names; positions are not compared.
    friend bool operator==(const Layout& a, const Layout& b);

    // ---- IFld ------------------------------------------------------------
    // Queries about an element out of range answer false with an empty text
    // or 0, never a dangling pointer.
    unsigned long GetNumElem() override { return ElementCount(); }
    unsigned long GetNumDataBlock() override { return static_cast<unsigned long>(dataBlocks_.size()); }
    unsigned long GetDataBlockIndex(int dataBlock) override;
    unsigned long GetRootDir() override { return kRoot; }
    unsigned long GetFirstElemInDir(unsigned long element) override;
    unsigned long GetNextSiblingElem(unsigned long element) override;
    bool GetSrcPath(unsigned long element, const char** text) override;
    bool GetName(unsigned long element, const char** name) override;
    bool GetVolName(const char** text) override;
    bool GetVolSetName(const char** text) override;
    bool GetSize(unsigned long element, uint64_t& size) override;
    bool GetLayer(unsigned long element, unsigned int& layer) override;
    bool IsEmpty(unsigned long element) override { return Is(element, ElementKind::Empty); }
    bool IsDirectory(unsigned long element) override { return Is(element, ElementKind::Directory); }
    bool IsFile(unsigned long element) override { return Is(element, ElementKind::File); }
    bool IsPlaceHolder(unsigned long element) override { return Is(element, ElementKind::PlaceHolder); }
    bool IsFileSys(unsigned long element) override { return Is(element, ElementKind::FileSystem); }
    bool SetStartLsn(unsigned long element, unsigned long sector) override;
    bool SetBlockSize(unsigned long element, unsigned long blocks) override;

private:
    // One per element, so kept small: element numbers, sectors and block
    // counts are 32-bit on the disc, and so are the links and positions here.
    struct Element {
        ElementKind kind = ElementKind::Marker;
        unsigned layer = 0;
        uint64_t size = 0;
        std::string name;
        uint32_t parent = 0;
        uint32_t firstChild = 0;
        uint32_t nextSibling = 0;
        uint32_t lastChild = 0;  // AppendChild's shortcut to the tail
        uint32_t startLsn = 0;
        uint32_t blockSize = 0;
    };

    bool InRange(unsigned long element) const { return element >= 1 && element <= elements_.size(); }
    const Element& At(unsigned long element) const;
    Element& At(unsigned long element);
    bool Is(unsigned long element, ElementKind kind) const {
        return InRange(element) && elements_[element - 1].kind == kind;
    }

    // The elements in chunks of 1024 that never move: adding one copies no
    // other and keeps no spare room but the rest of the last chunk, where a
    // vector keeps room for as many again (a disc of many files has as many
    // elements). Indexed from 0.
    class ElementStore {
    public:
        ElementStore() = default;
        ElementStore(const ElementStore& other);
        ElementStore& operator=(const ElementStore& other);
        ElementStore(ElementStore&&) noexcept = default;
        ElementStore& operator=(ElementStore&&) noexcept = default;

        std::size_t size() const { return size_; }
        Element& operator[](std::size_t index) { return chunks_[index >> kChunkBits][index & kChunkMask]; }
        const Element& operator[](std::size_t index) const {
            return chunks_[index >> kChunkBits][index & kChunkMask];
        }
        void push_back(Element element);

    private:
        static constexpr std::size_t kChunkBits = 10;
        static constexpr std::size_t kChunkMask = (std::size_t{1} << kChunkBits) - 1;

        std::vector<std::unique_ptr<Element[]>> chunks_;
        std::size_t size_ = 0;
    };

    ElementStore elements_;
    // The source paths, by element number: few elements have one (a folder's
    // layout gives only the root its folder), so they are kept apart.
    std::unordered_map<unsigned long, std::string> sourcePaths_;
    std::vector<unsigned long> dataBlocks_;
    std::string volumeName_;
    std::string volumeSetName_;
    std::string mediaHint_;
};

}  // namespace veklayout
