// Builds a disc through the installed DLL from a layout written out as text,
// and writes down what the virtual DVD was told.
// Usage: consumer LAYOUT_FILE OUTPUT_FOLDER REGISTRATION_FILE
//
// LAYOUT_FILE has one record per line, fields separated by blanks, texts as
// hexadecimal bytes (UTF-8 names and paths as they are):
//   volume TEXT | volumeset TEXT | capacity LAYER0 LAYER1
//   element KIND SIZE LAYER FIRST_CHILD NEXT_SIBLING NAME SOURCE   (in element order, from 1)
//   datablock ELEMENT                                               (in disc order, from 1)
// KIND is directory, file, placeholder, empty, marker or filesystem; "-" is an
// empty text. REGISTRATION_FILE gets one line per call of the virtual DVD:
//   folder HEX_PATH | piece HEX_NAME FIRST_SECTOR SECTOR_COUNT BYTE_POSITION | end | close
// Exits 0 when the disc was made and its registration closed; otherwise
// prints the error queue and exits 1.
#include <vekudfs/build_disc_image.h>
#include <vekudfs/error_queue.h>
#include <vekudfs/ifld.h>
#include <vekudfs/imedia.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Reads two digits per byte, so "c389" gives the two bytes C3 89. A last digit without a partner
// is ignored, and std::stoi throws on a pair it cannot read as a number.
std::string FromHex(const std::string& hex) {
    if (hex == "-")
        return {};
    std::string text;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return text;
}

std::string ToHex(const std::string& text) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    // The byte must be unsigned: as a signed char, C3 would be negative and index before the
    // digits. Here C3 gives 12 and 3, hence "c3".
    for (unsigned char c : text) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    // An empty field would vanish between the blanks of a line, so it is written as the "-" that
    // FromHex turns back into an empty text.
    return hex.empty() ? "-" : hex;
}

// One node of the tree. firstChild and nextSibling are element numbers counted from 1, with 0 for
// none. The last two fields are not in the layout file; they are set through SetStartLsn and
// SetBlockSize.
struct Element {
    std::string kind;
    uint64_t size = 0;
    unsigned layer = 0;
    unsigned long firstChild = 0;
    unsigned long nextSibling = 0;
    std::string name;
    std::string source;
    unsigned long startLsn = 0;
    unsigned long blocks = 0;
};

// Answers the builder's questions about the tree from records held in memory. Element numbers
// start at 1 and the vector at 0, so lookups go through In and At; an unknown number gives 0, an
// empty text or false.
class TextLayout : public IFld {
public:
    // Must run before the layout is handed to a build. Lines with an unknown first word are passed
    // over.
    bool Read(const char* path) {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string record;
            fields >> record;
            if (record == "volume" || record == "volumeset") {
                std::string hex;
                fields >> hex;
                (record == "volume" ? volume_ : volumeSet_) = FromHex(hex);
            } else if (record == "capacity") {
                fields >> layer0 >> layer1;
            } else if (record == "element") {
                Element e;
                std::string name;
                std::string source;
                fields >> e.kind >> e.size >> e.layer >> e.firstChild >> e.nextSibling >> name >> source;
                e.name = FromHex(name);
                e.source = FromHex(source);
                elements_.push_back(e);
            } else if (record == "datablock") {
                unsigned long element = 0;
                fields >> element;
                dataBlocks_.push_back(element);
            }
            // Reading up to the end of a line sets eof, which is no error, so blank lines pass
            // too. A failure with text still ahead, as in "capacity x 5", rejects the layout.
            if (!fields && !fields.eof())
                return false;
        }
        // Also covers a file that could not be opened: no line is read then, and no element is
        // stored.
        return !elements_.empty();
    }

    unsigned long GetNumElem() override { return static_cast<unsigned long>(elements_.size()); }
    unsigned long GetNumDataBlock() override { return static_cast<unsigned long>(dataBlocks_.size()); }
    unsigned long GetDataBlockIndex(int dataBlock) override {
        // Data blocks count from 1 as well: with three records, 1 gives the first and 4 gives 0.
        return dataBlock >= 1 && static_cast<std::size_t>(dataBlock) <= dataBlocks_.size() ? dataBlocks_[dataBlock - 1] : 0;
    }
    // The first element record of the file must therefore be the root folder.
    unsigned long GetRootDir() override { return 1; }
    unsigned long GetFirstElemInDir(unsigned long element) override { return In(element) ? At(element).firstChild : 0; }
    unsigned long GetNextSiblingElem(unsigned long element) override { return In(element) ? At(element).nextSibling : 0; }
    // The pointer leads into the stored string and stays good as long as the layout lives
    // unchanged. It is never null: an unknown element gives "" together with false.
    bool GetSrcPath(unsigned long element, const char** text) override {
        *text = In(element) ? At(element).source.c_str() : "";
        return In(element);
    }
    bool GetName(unsigned long element, const char** name) override {
        *name = In(element) ? At(element).name.c_str() : "";
        return In(element);
    }
    bool GetVolName(const char** text) override {
        *text = volume_.c_str();
        return true;
    }
    bool GetVolSetName(const char** text) override {
        *text = volumeSet_.c_str();
        return true;
    }
    bool GetSize(unsigned long element, uint64_t& size) override {
        size = In(element) ? At(element).size : 0;
        return In(element);
    }
    bool GetLayer(unsigned long element, unsigned int& layer) override {
        layer = In(element) ? At(element).layer : 0;
        return In(element);
    }
    // Each of these five compares the kind's text exactly. A "marker" matches none of them, so it
    // is known by all five answering false.
    bool IsEmpty(unsigned long element) override { return Is(element, "empty"); }
    bool IsDirectory(unsigned long element) override { return Is(element, "directory"); }
    bool IsFile(unsigned long element) override { return Is(element, "file"); }
    bool IsPlaceHolder(unsigned long element) override { return Is(element, "placeholder"); }
    bool IsFileSys(unsigned long element) override { return Is(element, "filesystem"); }
    bool SetStartLsn(unsigned long element, unsigned long sector) override {
        if (In(element))
            At(element).startLsn = sector;
        return In(element);
    }
    bool SetBlockSize(unsigned long element, unsigned long blocks) override {
        if (In(element))
            At(element).blocks = blocks;
        return In(element);
    }

    // Layer sizes in sectors, read by main once the layout is loaded; both stay 0 without a
    // capacity record.
    uint32_t layer0 = 0;
    uint32_t layer1 = 0;

private:
    bool In(unsigned long element) const { return element >= 1 && element <= elements_.size(); }
    // Does no check of its own, so callers ask In first: element 0 would wrap around to a huge
    // index.
    Element& At(unsigned long element) { return elements_[element - 1]; }
    bool Is(unsigned long element, const char* kind) { return In(element) && At(element).kind == kind; }

    std::string volume_;
    std::string volumeSet_;
    std::vector<Element> elements_;
    std::vector<unsigned long> dataBlocks_;
};

// Writes every registration call down as it comes.
class RegistrationFile : public IMedia, public CVirtualDvd, private IVirtualDvdSink {
public:
    // Binary mode keeps each line end a single LF on Windows too.
    RegistrationFile(const char* path, uint32_t layer0, uint32_t layer1)
        : out_(path, std::ios::binary), layer0_(layer0), layer1_(layer1) {}

    void GetLayerCapacities(uint32_t* layer0Sectors, uint32_t* layer1Sectors) override {
        *layer0Sectors = layer0_;
        *layer1Sectors = layer1_;
    }
    CVirtualDvd& GetVirtualDvd() override { return *this; }
    // The writer is given this same object, so what is registered through it arrives at the
    // private overrides below and becomes lines of the file.
    CVirtualDvdWriter OpenForWriting() override { return CVirtualDvdWriter(this); }

    // Becomes true in Close alone, and main takes it as proof that the registration is complete.
    bool closed = false;

private:
    void BeginDirectory(const char* directory) override { out_ << "folder " << ToHex(directory) << "\n"; }
    void AddFile(const char* name, unsigned firstSector, unsigned sectorCount, unsigned bytePosition) override {
        out_ << "piece " << ToHex(name) << " " << firstSector << " " << sectorCount << " " << bytePosition << "\n";
    }
    void FinishDirectory() override { out_ << "end\n"; }
    void Close() override {
        out_ << "close\n";
        // Flushed before the stream is tested, so that a failure to write buffered lines shows. A
        // file that never opened leaves the stream failed as well, and closed stays false.
        out_.flush();
        closed = static_cast<bool>(out_);
    }
    // Leaves closed false, so an abandoned registration makes the program exit with 1.
    void Abandon() override { out_ << "abandon\n"; }

    std::ofstream out_;
    uint32_t layer0_;
    uint32_t layer1_;
};

}  // namespace

// Exit status 2 stands for wrong usage or an unreadable layout, 1 for a build that failed.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: consumer LAYOUT_FILE OUTPUT_FOLDER REGISTRATION_FILE\n");
        return 2;
    }
    TextLayout layout;
    if (!layout.Read(argv[1])) {
        std::fprintf(stderr, "consumer: cannot read the layout %s\n", argv[1]);
        return 2;
    }
    // Created after the layout is read, because the capacities come from it.
    RegistrationFile media(argv[3], layout.layer0, layout.layer1);
    CBuildUdfImage builder;
    const int result = builder.Build(layout, argv[2], &media, nullptr);
    // The queue is printed whatever the result, so messages from a successful build are seen too.
    for (const ErrorEntry& entry : CErrorQueue::Entries())
        std::fprintf(stderr, "consumer: error %u: %s\n", entry.code, entry.text ? entry.text->c_str() : "(no text)");
    // Both conditions are needed: a build that returns 0 without closing the registration does not
    // count as a disc.
    if (result != 0 || !media.closed)
        return 1;
    return 0;
}
