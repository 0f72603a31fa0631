// Builds a one-file disc through the installed library: its own layout and
// media object, the installed headers, libvekudfs.so and the error queue.
// Usage: consumer WORK_DIR. Exits 0 when the disc was made and registered.
#include <vekudfs/build_disc_image.h>
#include <vekudfs/disc_rules.h>
#include <vekudfs/error_queue.h>
#include <vekudfs/ifld.h>
#include <vekudfs/imedia.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Element 1 the root, 2 the file-system room, 3 the one file "hello.txt".
// Data blocks: 1 the root (never visited), 2 the file-system room, 3 the file.
class OneFileLayout : public IFld {
public:
    OneFileLayout(std::string root, unsigned long fileSize) : root_(std::move(root)), fileSize_(fileSize) {}

    unsigned long GetNumElem() override { return 3; }
    unsigned long GetNumDataBlock() override { return 3; }
    // Data block numbers and element numbers coincide in this layout, so the mapping is the
    // identity: block 3 is element 3.
    unsigned long GetDataBlockIndex(int dataBlock) override { return static_cast<unsigned long>(dataBlock); }
    unsigned long GetRootDir() override { return 1; }
    // The root's chain of children is element 3 alone, and 0 ends it. The file-system room,
    // element 2, is not part of the chain; it is found through its data block.
    unsigned long GetFirstElemInDir(unsigned long element) override { return element == 1 ? 3 : 0; }
    unsigned long GetNextSiblingElem(unsigned long) override { return 0; }

    // Only the root has a path of its own. The pointer leads into root_, so it holds as long as
    // this object lives and root_ is not changed.
    bool GetSrcPath(unsigned long element, const char** text) override {
        *text = element == 1 ? root_.c_str() : "";
        return true;
    }
    bool GetName(unsigned long element, const char** name) override {
        *name = element == 3 ? "hello.txt" : element == 2 ? "file system" : "";
        return true;
    }
    bool GetVolName(const char** text) override {
        *text = "CONSUMER";
        return true;
    }
    bool GetVolSetName(const char** text) override {
        *text = "CONSUMER";
        return true;
    }
    bool GetSize(unsigned long element, uint64_t& size) override {
        // Sizes are in bytes: 32 sectors for the file-system room, the text's length for the file,
        // and 0 for the root.
        size = element == 2 ? 32 * vekudfs::kSectorSize : element == 3 ? fileSize_ : 0;
        return true;
    }
    bool GetLayer(unsigned long, unsigned int& layer) override {
        layer = 0;
        return true;
    }
    bool IsEmpty(unsigned long) override { return false; }
    bool IsDirectory(unsigned long element) override { return element == 1; }
    bool IsFile(unsigned long element) override { return element == 3; }
    bool IsPlaceHolder(unsigned long) override { return false; }
    bool IsFileSys(unsigned long element) override { return element == 2; }
    // Keeps the sector given to the file so that main can check it. If this is never called for
    // element 3, fileSector stays 0 and main's check fails.
    bool SetStartLsn(unsigned long element, unsigned long sector) override {
        if (element == 3)
            fileSector = sector;
        return true;
    }
    bool SetBlockSize(unsigned long, unsigned long) override { return true; }

    unsigned long fileSector = 0;

private:
    std::string root_;
    unsigned long fileSize_;
};

// Counts what the library registers.
class CountingSink : public IVirtualDvdSink {
public:
    void BeginDirectory(const char*) override { ++groups; }
    // The name is copied into a string, so the list does not depend on the caller's pointer after
    // the call.
    void AddFile(const char* name, unsigned, unsigned, unsigned) override { names.emplace_back(name); }
    void FinishDirectory() override {}
    void Close() override { closed = true; }
    // Leaves closed false, so a registration that is abandoned and never closed fails the check in
    // main.
    void Abandon() override {}

    int groups = 0;
    std::vector<std::string> names;
    bool closed = false;
};

class Dvd : public CVirtualDvd {
public:
    // The writer gets a pointer to the sink held here, so this object must outlive it. A second
    // writer would add to the same counts.
    CVirtualDvdWriter OpenForWriting() override { return CVirtualDvdWriter(&sink); }
    CountingSink sink;
};

// A single-layer medium of 2000 sectors: layer 1 has capacity 0.
class SmallMedium : public IMedia {
public:
    void GetLayerCapacities(uint32_t* layer0Sectors, uint32_t* layer1Sectors) override {
        *layer0Sectors = 2000;
        *layer1Sectors = 0;
    }
    CVirtualDvd& GetVirtualDvd() override { return dvd; }
    Dvd dvd;
};

int Fail(const std::string& why) {
    std::fprintf(stderr, "consumer: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return Fail("usage: consumer WORK_DIR");
    namespace fs = std::filesystem;
    const fs::path work = fs::absolute(argv[1]);
    const fs::path root = work / "disc";
    const fs::path out = work / "out";
    fs::create_directories(root);
    fs::create_directories(out);
    const std::string text = "hello from an installed VekUdfs\n";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before Build reads it. Binary mode keeps its length equal to text.size(), 32 bytes, the
    // size the layout reports.
    std::ofstream(root / "hello.txt", std::ios::binary) << text;

    OneFileLayout layout(root.string(), static_cast<unsigned long>(text.size()));
    SmallMedium medium;
    CBuildUdfImage builder;
    const int result = builder.Build(layout, out.string().c_str(), &medium, nullptr);
    // The queue is printed before the result is looked at, so its entries show whether Build
    // succeeded or not.
    for (const ErrorEntry& entry : CErrorQueue::Take())
        std::fprintf(stderr, "consumer: queue entry %u: %s\n", entry.code, entry.text.value_or("(null)").c_str());
    if (result != 0)
        return Fail("Build returned " + std::to_string(result));
    // 258 sectors are 528,384 bytes: sectors 0 to 256 and at least one for the file. Existence is
    // tested first because file_size throws on a missing path.
    if (!fs::exists(out / "udfs.bin") || fs::file_size(out / "udfs.bin") < 258 * 2048)
        return Fail("no complete udfs.bin in " + out.string());
    const auto& sink = medium.dvd.sink;
    // The size test comes before back(), which must not be called on an empty vector.
    if (!sink.closed || sink.groups != 2 || sink.names.size() != 8 || sink.names.back() != "hello.txt")
        return Fail("unexpected registration: " + std::to_string(sink.groups) + " groups, " +
                    std::to_string(sink.names.size()) + " pieces");
    // The file's data must lie after sector 256, where the first anchor is.
    if (layout.fileSector < 257)
        return Fail("hello.txt was given sector " + std::to_string(layout.fileSector));
    std::printf("consumer: built %s, hello.txt at sector %lu\n", (out / "udfs.bin").c_str(), layout.fileSector);
    return 0;
}
