#include "layout/folder_layout.h"

#include "layout/exclude_patterns.h"
#include "platform/platform.h"
#include "vekudfs/quote.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace veklayout {

namespace {

constexpr std::size_t kPrimaryVolumeIdentifierBytes = 30;  // a 32-byte d-string
// The 128-byte d-strings of the logical volume identifier (logical volume,
// implementation use and file set descriptors) and of the volume set
// identifier, which the builder heads with a unique prefix of 16 characters
// (8 hexadecimal digits and 8 "_").
constexpr std::size_t kLogicalVolumeIdentifierBytes = 126;
constexpr std::size_t kVolumeSetIdentifierBytes = 126;
constexpr std::size_t kVolumeSetPrefixCharacters = 16;
constexpr const char* kFileSystemElementName = "(file system)";

using vekudfs::DoubleQuoted;

using vekplatform::ErrorText;
using vekplatform::FileStatus;
using vekplatform::FileType;

// Blocks a listed element takes in its layer's contents, as the builder's
// data-block pass reserves them.
uint64_t ContentBlocks(const Layout& layout, unsigned long element) {
    const uint64_t size = layout.Size(element);
    switch (layout.Kind(element)) {
    case ElementKind::File:
    case ElementKind::PlaceHolder:
        return vekudfs::DataRunBlocks(size);
    case ElementKind::Empty:
        return size == 0 ? 0 : vekudfs::DataRunBlocks(size);
    case ElementKind::FileSystem:
        // The file-set descriptor record (2 blocks) plus the room of b - 1.
        return vekudfs::FileSystemAreaBlocks(size);
    case ElementKind::Directory:
    case ElementKind::Marker:
        return 0;
    }
    return 0;
}

// "VTS_nn_k.EXT": the title set nn (1 to 99) and part k, or false.
bool ParseTitleSetName(const std::string& name, int& titleSet, int& part, std::string& extension) {
    const auto digit = [&](std::size_t i) { return name[i] >= '0' && name[i] <= '9'; };
    if (name.size() != 12 || name.compare(0, 4, "VTS_") != 0 || !digit(4) || !digit(5) || name[6] != '_' ||
        !digit(7) || name[8] != '.')
        return false;
    titleSet = (name[4] - '0') * 10 + (name[5] - '0');
    part = name[7] - '0';
    extension = name.substr(9);
    return titleSet >= 1;
}

// Sort key of an entry of the VIDEO_TS folder in DVD-Video order.
std::tuple<int, int, int, std::string> DvdOrderKey(const std::string& name) {
    if (name == "VIDEO_TS.IFO")
        return {0, 0, 0, name};
    if (name == "VIDEO_TS.VOB")
        return {0, 0, 1, name};
    if (name == "VIDEO_TS.BUP")
        return {0, 0, 2, name};
    int titleSet, part;
    std::string extension;
    if (ParseTitleSetName(name, titleSet, part, extension)) {
        if (part == 0 && extension == "IFO")
            return {1, titleSet, 0, name};
        if (extension == "VOB")
            return {1, titleSet, 1 + part, name};  // menu VOB (part 0), then title parts 1 to 9
        if (part == 0 && extension == "BUP")
            return {1, titleSet, 11, name};
    }
    return {2, 0, 0, name};
}

// Sorts items in the walk's order of their names (nameOf(item)): byte order
// (char_traits<char> compares as unsigned), or for the root's VIDEO_TS folder
// the order of a DVD-Video disc.
template <typename Item, typename NameOf>
void SortForTheWalk(std::vector<Item>& items, bool dvdOrder, NameOf nameOf) {
    if (dvdOrder)
        std::sort(items.begin(), items.end(),
                  [&](const Item& a, const Item& b) { return DvdOrderKey(nameOf(a)) < DvdOrderKey(nameOf(b)); });
    else
        std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) { return nameOf(a) < nameOf(b); });
}

// The root's VIDEO_TS directory, or 0.
unsigned long FindChildDirectory(const Layout& layout, unsigned long dir, std::string_view name) {
    for (unsigned long c : layout.Children(dir))
        if (layout.Kind(c) == ElementKind::Directory && layout.Name(c) == name)
            return c;
    return 0;
}

// A title set's VOB parts as a span of data-block items (item i is data
// block i + 2).
struct TitleSetSpan {
    int titleSet = 0;
    std::size_t first = 0;
    std::size_t last = 0;
};

std::vector<TitleSetSpan> FindTitleSets(const Layout& layout) {
    std::vector<TitleSetSpan> spans;
    const unsigned long videoTs = FindChildDirectory(layout, Layout::kRoot, vekudfs::kVideoTsFolder);
    if (videoTs == 0)
        return spans;
    std::set<unsigned long> parts;
    for (unsigned long c : layout.Children(videoTs)) {
        int titleSet, part;
        std::string extension;
        if (layout.Kind(c) != ElementKind::Directory &&
            ParseTitleSetName(layout.Name(c), titleSet, part, extension) && part >= 1 && extension == "VOB")
            parts.insert(c);
    }
    const std::vector<unsigned long>& blocks = layout.DataBlocks();
    for (std::size_t i = 1; i < blocks.size(); ++i) {
        if (parts.count(blocks[i]) == 0)
            continue;
        int titleSet, part;
        std::string extension;
        ParseTitleSetName(layout.Name(blocks[i]), titleSet, part, extension);
        const std::size_t item = i - 1;
        auto span =
            std::find_if(spans.begin(), spans.end(), [&](const auto& s) { return s.titleSet == titleSet; });
        if (span == spans.end())
            spans.push_back({titleSet, item, item});
        else
            span->last = item;
    }
    return spans;
}

// 2295104 -> "2,295,104".
std::string GroupedCount(uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0)
            grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

// What the image builder makes of a medium, by the rules of
// vekudfs/disc_rules.h. The partition runs from sector 257 to N - 2 (N: the
// capacities' sum rounded up to even); the last sector carries the end
// anchor. On two layers the layer change is at half = N / 2: layer 0 holds at
// most half - 257 blocks of contents, layer 1 at most half - 1, and no file
// crosses the change. On one layer the contents may fill the partition, N -
// 258 blocks, however the layout's layer numbers split them.
struct Media {
    uint64_t totalSectors;
    uint64_t reserved0;  // the builder's reserved block: first in layer 0's contents,
    uint64_t reserved1;  // or in layer 1's on two layers, but for a DVD-Video disc
    bool dualLayer;
};

Media MediaOf(uint32_t layer0Sectors, uint32_t layer1Sectors, bool dvdVideo) {
    Media media;
    media.totalSectors = vekudfs::VolumeSectors(uint64_t{layer0Sectors} + layer1Sectors);
    media.dualLayer = layer1Sectors != 0;
    media.reserved1 = vekudfs::ReservedBlockOnLayer1(media.dualLayer, dvdVideo) ? vekudfs::kReservedBlocks : 0;
    media.reserved0 = vekudfs::kReservedBlocks - media.reserved1;
    return media;
}

// Whether the halves hold layer contents of size0 and size1 blocks (reserved
// block included): half >= 257 + size0 and half >= 1 + size1.
bool HalvesHold(const Media& media, uint64_t size0, uint64_t size1) {
    return vekudfs::HalvesHold(media.totalSectors, size0, size1);
}

uint64_t ContentsCapacity(const Media& media) {
    return vekudfs::PartitionBlocks(media.totalSectors);
}

bool Holds(const Media& media, uint64_t size0, uint64_t size1) {
    return media.dualLayer ? HalvesHold(media, size0, size1) : size0 + size1 <= ContentsCapacity(media);
}

// The smallest even N that holds layer contents of size0 and size1 blocks.
uint64_t SectorsFor(uint64_t size0, uint64_t size1, bool dualLayer) {
    return vekudfs::SmallestVolumeFor(size0, size1, dualLayer);
}

// ---- the folder scan ------------------------------------------------------

using vekplatform::FileId;

// What reading one folder and examining its entries gave, as the walk would
// have seen it: the error of opening or reading the folder, or its entries
// (in the order the walk takes them) with each one's status or error.
struct FolderEntries {
    int readError = 0;
    struct Entry {
        std::string name;
        int error = 0;  // of the examination; nothing else holds anything then
        // The part of the link's own status the walk reads: a whole status
        // would add to what a folder of many files keeps until the walk is done.
        FileType type = FileType::Other;
        FileId id;
        uint64_t size = 0;
        int64_t modifiedNs = 0;
        int64_t accessedSeconds = 0;
        uint16_t permissions = 0;
        bool modifiedNsHolds = false;  // modifiedNs holds the time to the second

        void Keep(const FileStatus& status) {
            type = status.type;
            id = status.id;
            size = status.size;
            modifiedNs = status.modifiedNs;
            accessedSeconds = status.accessedSeconds;
            permissions = static_cast<uint16_t>(status.permissions);
            modifiedNsHolds = WholeSeconds(status.modifiedNs) == status.modifiedSeconds;
        }
        FileStatus Status() const {
            FileStatus status;
            status.type = type;
            status.id = id;
            status.size = size;
            status.modifiedNs = modifiedNs;
            // One second off where the nanoseconds do not hold the time: such a file is not handed on.
            status.modifiedSeconds = WholeSeconds(modifiedNs) + (modifiedNsHolds ? 0 : 1);
            status.accessedSeconds = accessedSeconds;
            status.permissions = permissions;
            return status;
        }
    };
    std::vector<Entry> entries;
};

// Reads the folders of a tree and examines their entries ahead of the walk,
// on a few threads: the examinations are most of a large tree's time, and the
// walk must take the entries one after the other to number them. Entries are
// examined relative to their open folder, which spares the kernel the lookup
// of every folder on the path. The walk looks each folder up by the path it
// builds as soon as it comes to it, while the threads read on: it waits for a
// folder a thread is reading, reads one no thread has taken yet itself, and
// reads one never queued (below a followed link, skipped, or with a path too
// long for the host to take whole) the way it always did.
class FolderPrefetch {
public:
    // Folders the patterns leave out are not read ahead.
    FolderPrefetch(const std::string& root, const std::set<FileId>& skipped, const ExcludePatterns& excludes)
        : skipped_(skipped), excludes_(excludes), rootLength_(root.size()) {
        Queue(root);
        // The kernel's examinations keep scaling past 8 threads (a tree of
        // 100,000 files was read ahead in 52 ms on 8 threads, 42 ms on 12, on
        // 15 cores), and the walk waits for them.
        const unsigned threads = std::max(1u, std::min(12u, std::thread::hardware_concurrency()));
        try {
            for (unsigned i = 0; i < threads; ++i)
                workers_.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            // No thread to spare: those started read ahead, the walk reads the rest.
        }
    }

    // A walk that stops early (a folder it cannot take) leaves the threads to
    // finish the folder each is reading.
    ~FolderPrefetch() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& worker : workers_)
            worker.join();
    }

    FolderPrefetch(const FolderPrefetch&) = delete;
    FolderPrefetch& operator=(const FolderPrefetch&) = delete;

    // The folder's entries, or null when the walk has to read it itself.
    const FolderEntries* Find(const std::string& hostPath) {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto found = folders_.find(hostPath);
        if (found == folders_.end())
            return nullptr;
        Folder& folder = found->second;
        if (folder.state == State::Queued) {
            Take(folder);
            lock.unlock();
            ReadTaken(hostPath, folder);
            lock.lock();
        }
        wake_.wait(lock, [&folder] { return folder.state == State::Read; });
        return folder.entries.get();
    }

    // The walk is done with the folder's entries (Find gave them): they go
    // at once, so that the threads reuse their room for the folders after it
    // rather than the tree's every entry staying until the walk ends.
    void Release(const std::string& hostPath) {
        std::unique_ptr<FolderEntries> released;
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = folders_.find(hostPath);
        if (found != folders_.end() && found->second.state == State::Read)
            released = std::move(found->second.entries);
    }

private:
    enum class State { Queued, Reading, Read };
    struct Folder {
        State state = State::Queued;
        std::unique_ptr<FolderEntries> entries;  // null once read: left to the walk
    };

    // Called with the lock held.
    void Queue(std::string hostPath) {
        if (folders_.try_emplace(hostPath).second)
            pending_.push_back(std::move(hostPath));
    }

    // Called with the lock held.
    void Take(Folder& folder) {
        folder.state = State::Reading;
        ++reading_;
    }

    // Reads a folder taken from the queue, without the lock, and publishes
    // its entries and queues its subfolders with it.
    void ReadTaken(const std::string& hostPath, Folder& folder) {
        std::vector<std::string> subfolders;
        std::unique_ptr<FolderEntries> read;
        try {
            read = Read(hostPath, subfolders);
        } catch (const std::exception&) {
            read.reset();  // left to the walk
            subfolders.clear();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            folder.entries = std::move(read);
            folder.state = State::Read;
            --reading_;
            for (std::string& subfolder : subfolders)
                Queue(std::move(subfolder));
        }
        wake_.notify_all();
    }

    void Work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // With nothing queued and no folder being read, nothing more will be.
            wake_.wait(lock, [this] { return stop_ || !pending_.empty() || reading_ == 0; });
            if (stop_ || pending_.empty())
                break;
            const std::string hostPath = std::move(pending_.front());
            pending_.pop_front();
            Folder& folder = folders_.at(hostPath);
            if (folder.state != State::Queued)
                continue;  // the walk came to it first
            Take(folder);
            lock.unlock();
            ReadTaken(hostPath, folder);
            lock.lock();
        }
    }

    std::unique_ptr<FolderEntries> Read(const std::string& hostPath, std::vector<std::string>& subfolders) {
        auto read = std::make_unique<FolderEntries>();
        vekplatform::Folder folder;
        if (int error = folder.Open(hostPath)) {
            read->readError = error;
            return read;
        }
        std::string name;
        while (folder.Next(name, read->readError)) {
            FolderEntries::Entry& examined = read->entries.emplace_back();
            examined.name = name;
            // The walk's examination of a path the host cannot take whole
            // fails, where the open folder's would not: such a folder is left to the walk.
            if (hostPath.size() + 1 + examined.name.size() >= vekplatform::LongestPath())
                return nullptr;
            FileStatus status;
            if (int error = folder.StatusOf(name.c_str(), status, false)) {
                examined.error = error;
                continue;
            }
            examined.Keep(status);
            if (status.IsDirectory() && skipped_.count(status.id) == 0) {
                std::string subfolder = hostPath + "/" + examined.name;
                if (excludes_.Empty() || !excludes_.Excludes(std::string_view(subfolder).substr(rootLength_ + 1), true))
                    subfolders.push_back(std::move(subfolder));
            }
        }
        if (read->readError != 0)
            read->entries.clear();
        // Sorted here, on the reading thread, rather than by the walk: the
        // walk takes the root's VIDEO_TS folder, root + "/VIDEO_TS", in
        // DVD-Video order.
        const bool dvdOrder = hostPath.size() == rootLength_ + 1 + vekudfs::kVideoTsFolder.size() &&
                              std::string_view(hostPath).substr(rootLength_ + 1) == vekudfs::kVideoTsFolder;
        SortForTheWalk(read->entries, dvdOrder, [](const FolderEntries::Entry& entry) -> const std::string& {
            return entry.name;
        });
        // Queued in name order, the order the walk mostly comes to them in:
        // in the folder's own order the walk would often come to a folder
        // no thread has taken yet and read it itself.
        std::sort(subfolders.begin(), subfolders.end());
        return read;
    }

    const std::set<FileId>& skipped_;
    const ExcludePatterns& excludes_;
    std::size_t rootLength_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // Every folder queued, by host path; elements of an unordered_map stay
    // where they are as it grows.
    std::unordered_map<std::string, Folder> folders_;
    std::deque<std::string> pending_;  // queued, not yet taken
    unsigned reading_ = 0;
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

class FolderScanner {
public:
    FolderScanner(Layout& layout, std::vector<std::string>& warnings, std::vector<int64_t>& modificationTimes,
                  std::vector<WalkedAttributes>& attributes, const FolderLayoutOptions& options)
        : layout_(layout), warnings_(warnings), modificationTimes_(modificationTimes), attributes_(attributes),
          options_(options),
          excludes_(options.excludePatterns) {}

    uint64_t ExcludedFolders() const { return excludedFolders_; }
    uint64_t ExcludedFiles() const { return excludedFiles_; }

    void SkipIfPresent(const std::filesystem::path& path) {
        FileStatus status;
        if (!path.empty() && vekplatform::Status(path.string(), status) == 0)
            skipped_.insert(status.id);
    }

    // Scans the tree below the root, reading it ahead first.
    void ScanTree(const std::string& root, const FileStatus& rootStatus) {
        rootLength_ = root.size();
        prefetch_ = std::make_unique<FolderPrefetch>(root, skipped_, excludes_);
        Scan(Layout::kRoot, root, rootStatus, false);
        prefetch_.reset();
    }

private:
    void Scan(unsigned long dir, const std::string& hostPath, const FileStatus& dirStatus, bool dvdOrder) {
        if (options_.followSymlinks && ++visits_[dirStatus.id] > kMostVisitsOfAFolder)
            throw LayoutError("the folder " + DoubleQuoted(hostPath) + " is reached through symbolic links more than " +
                              std::to_string(kMostVisitsOfAFolder) +
                              " times, as the same folder under other names: links that share their targets "
                              "would put it on the disc again and again; remove such links, or build "
                              "without --follow-symlinks");
        ancestors_.push_back({dirStatus.id, hostPath});
        const FolderEntries* read = prefetch_ ? prefetch_->Find(hostPath) : nullptr;
        // The entries in walk order: as read ahead, or the names read here
        // when the folder was not read ahead.
        std::vector<std::string> names;
        if (read == nullptr) {
            names = ReadNames(hostPath);
            SortForTheWalk(names, dvdOrder, [](const std::string& name) -> const std::string& { return name; });
        } else if (read->readError != 0) {
            throw LayoutError("cannot read folder " + DoubleQuoted(hostPath) + ": " + ErrorText(read->readError));
        }
        const std::size_t count = read == nullptr ? names.size() : read->entries.size();
        RequireRoomForEntries(count, hostPath);
        for (std::size_t i = 0; i < count; ++i) {
            const FolderEntries::Entry* examined = read == nullptr ? nullptr : &read->entries[i];
            const std::string& name = examined == nullptr ? names[i] : examined->name;
            std::string below;  // the entry's path below the root, when there are patterns to match
            if (!excludes_.Empty()) {
                below = hostPath.size() > rootLength_ ? hostPath.substr(rootLength_ + 1) + "/" + name : name;
                if (Exclude(below, hostPath + "/" + name, examined))
                    continue;
            }
            // Most entries are plain files read ahead, which need no path
            // unless the layout records where each came from.
            if (examined != nullptr && examined->error == 0 && examined->type == FileType::Regular &&
                !options_.recordSources) {
                if (skipped_.count(examined->id) == 0)
                    AddFile(dir, name, examined->Status(), "");
                continue;
            }
            const std::string path = hostPath + "/" + name;
            FileStatus status;
            if (!Examine(path, examined, status))
                continue;
            if (status.IsDirectory()) {
                // A link followed to a folder: a pattern for folders only may match it now.
                if (!excludes_.Empty() && excludes_.Excludes(below, true)) {
                    ++excludedFolders_;
                    continue;
                }
                const unsigned long child =
                    layout_.AddChild(dir, ElementKind::Directory, name, 0, options_.recordSources ? path : "");
                Scan(child, path, status, dir == Layout::kRoot && name == vekudfs::kVideoTsFolder);
            } else if (status.IsRegular()) {
                AddFile(dir, name, status, options_.recordSources ? path : "");
            }
        }
        if (read != nullptr)
            prefetch_->Release(hostPath);
        ancestors_.pop_back();
    }

    // Every element but the file-system element takes a block for its file
    // entry, and a disc has 261 sectors besides: the volume's own 258, the
    // reserved block and the file set descriptor's two. A walk that would
    // add more entries than a disc of mostSectors holds stops before it
    // takes them.
    void RequireRoomForEntries(std::size_t entries, const std::string& hostPath) const {
        constexpr uint64_t kSectorsBesidesEntries =
            vekudfs::kSectorsOutsidePartition + vekudfs::kReservedBlocks + vekudfs::kFileSetDescriptorBlocks;
        if (options_.mostSectors == 0 ||
            layout_.ElementCount() - 1 + entries + kSectorsBesidesEntries <= options_.mostSectors)
            return;
        throw LayoutError(
            "the tree is too large for a disc: its file entries alone would take more sectors than the " +
            GroupedCount(options_.mostSectors) + " of the largest medium, and the walk stopped at " +
            DoubleQuoted(hostPath) + " after " + GroupedCount(layout_.ElementCount() - 2) + " entries" +
            (options_.followSymlinks ? " (symbolic links that share their targets put their folders on the "
                                       "disc once for every link; build without --follow-symlinks)"
                                     : ""));
    }

    void AddFile(unsigned long dir, const std::string& name, const FileStatus& status, std::string sourcePath) {
        const unsigned long file = layout_.AddChild(dir, ElementKind::File, name, status.size, std::move(sourcePath));
        modificationTimes_.resize(file, 0);
        modificationTimes_[file - 1] = status.modifiedNs;
        attributes_.resize(file);
        attributes_[file - 1] = WalkedAttributesOf(status);
    }

    // Whether the patterns leave the entry out, counting it when they do. Its
    // kind is its own (a link is no folder here); examined, when given, is its
    // own status as read ahead.
    bool Exclude(const std::string& below, const std::string& path, const FolderEntries::Entry* examined) {
        bool folder = false;
        if (examined != nullptr && examined->error == 0) {
            folder = examined->type == FileType::Directory;
        } else {
            FileStatus status;
            folder = vekplatform::LinkStatus(path, status) == 0 && status.IsDirectory();
        }
        if (!excludes_.Excludes(below, folder))
            return false;
        ++(folder ? excludedFolders_ : excludedFiles_);
        return true;
    }

    std::vector<std::string> ReadNames(const std::string& hostPath) {
        vekplatform::Folder folder;
        if (int error = folder.Open(hostPath))
            throw LayoutError("cannot read folder " + DoubleQuoted(hostPath) + ": " + ErrorText(error));
        std::vector<std::string> names;
        std::string name;
        int error = 0;
        while (folder.Next(name, error))
            names.push_back(name);
        if (error != 0)
            throw LayoutError("cannot read folder " + DoubleQuoted(hostPath) + ": " + ErrorText(error));
        return names;
    }

    // The entry's status, following a link when asked to; false (with a
    // warning where the user should know) for what the disc does not take.
    // examined, when given, is the entry's own status as read ahead.
    bool Examine(const std::string& path, const FolderEntries::Entry* examined, FileStatus& status) {
        if (examined != nullptr) {
            if (examined->error != 0)
                throw LayoutError("cannot examine " + DoubleQuoted(path) + ": " + ErrorText(examined->error));
            status = examined->Status();
        } else if (int error = vekplatform::LinkStatus(path, status)) {
            throw LayoutError("cannot examine " + DoubleQuoted(path) + ": " + ErrorText(error));
        }
        if (skipped_.count(status.id) != 0)
            return false;
        if (status.IsSymbolicLink()) {
            if (!options_.followSymlinks) {
                warnings_.push_back("skipped symbolic link " + DoubleQuoted(path));
                return false;
            }
            if (int error = vekplatform::Status(path, status)) {
                warnings_.push_back("skipped symbolic link " + DoubleQuoted(path) + ": its target cannot be reached (" +
                                    ErrorText(error) + ")");
                return false;
            }
            if (skipped_.count(status.id) != 0)
                return false;
            if (status.IsDirectory()) {
                for (const auto& [id, ancestor] : ancestors_)
                    if (id == status.id) {
                        warnings_.push_back("skipped symbolic link " + DoubleQuoted(path) + ": it leads back to " +
                                            DoubleQuoted(ancestor) + ", which holds it (a loop)");
                        return false;
                    }
            }
        }
        if (status.IsDirectory() || status.IsRegular())
            return true;
        const FileType type = status.type;
        const char* what = type == FileType::Pipe                                               ? "pipe"
                           : type == FileType::Socket                                           ? "socket"
                           : type == FileType::CharacterDevice || type == FileType::BlockDevice ? "device"
                                                                                                : "special file";
        warnings_.push_back(std::string("skipped ") + what + " " + DoubleQuoted(path));
        return false;
    }

    Layout& layout_;
    std::vector<std::string>& warnings_;
    std::vector<int64_t>& modificationTimes_;
    std::vector<WalkedAttributes>& attributes_;
    const FolderLayoutOptions& options_;
    std::set<FileId> skipped_;
    std::map<FileId, unsigned> visits_;  // with followed links only
    std::vector<std::pair<FileId, std::string>> ancestors_;
    std::unique_ptr<FolderPrefetch> prefetch_;
    ExcludePatterns excludes_;
    std::size_t rootLength_ = 0;
    uint64_t excludedFolders_ = 0;
    uint64_t excludedFiles_ = 0;
};

// Files in walk order (the order of the directory walk: each child in turn,
// a subdirectory's contents before its next sibling), the VIDEO_TS folder's
// first.
void ListDataBlocks(Layout& layout) {
    const unsigned long videoTs = FindChildDirectory(layout, Layout::kRoot, vekudfs::kVideoTsFolder);
    const auto listFiles = [&](unsigned long top, unsigned long except) {
        std::vector<unsigned long> pending{top};
        while (!pending.empty()) {
            const unsigned long element = pending.back();
            pending.pop_back();
            if (layout.Kind(element) != ElementKind::Directory) {
                layout.AddDataBlock(element);
                continue;
            }
            const std::vector<unsigned long> children = layout.Children(element);
            for (auto c = children.rbegin(); c != children.rend(); ++c)
                if (*c != except)
                    pending.push_back(*c);
        }
    };
    if (videoTs != 0)
        listFiles(videoTs, 0);
    listFiles(Layout::kRoot, videoTs);
}

std::string AbsoluteFolder(const std::filesystem::path& source) {
    std::string text = std::filesystem::absolute(source).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

}  // namespace

uint64_t FileSystemRoomNeeded(const Layout& layout) {
    using vekudfs::FolderLevel;
    const bool dvdVideo = FindChildDirectory(layout, Layout::kRoot, vekudfs::kVideoTsFolder) != 0;
    uint64_t room = 0;
    std::vector<bool> seen(layout.ElementCount() + 1, false);
    std::vector<std::pair<unsigned long, FolderLevel>> pending{{Layout::kRoot, FolderLevel::Root}};
    seen[Layout::kRoot] = true;
    while (!pending.empty()) {
        const auto [dir, level] = pending.back();
        pending.pop_back();
        uint64_t identifiers = vekudfs::kParentIdentifierSize;
        for (unsigned long c : layout.Children(dir)) {
            if (seen[c])
                continue;  // a broken layout; Validate names it
            seen[c] = true;
            identifiers += vekudfs::FileIdentifierSizeOfName(layout.Name(c));
            if (layout.Kind(c) == ElementKind::Directory)
                pending.push_back({c, level == FolderLevel::Root ? FolderLevel::InRoot : FolderLevel::Deeper});
            else
                room += 1;  // the child's file entry
        }
        const bool embedded =
            vekudfs::IdentifiersFitInEntry(identifiers) && !vekudfs::NeverEmbedded(dvdVideo, level, layout.Name(dir));
        room += 1 + (embedded ? 0 : vekudfs::DirectoryDataBlocks(identifiers));
    }
    return room;
}

uint64_t FileSystemElementSize(uint64_t roomNeeded) {
    // The margin leaves room for a few entries added by hand to a layout file
    // and for names that an older encoding would store longer.
    const uint64_t room = roomNeeded + 16 + roomNeeded / 100;
    return vekudfs::FileSystemElementBytes(room);
}

namespace {

bool IsDvdVideo(const Layout& layout) {
    return FindChildDirectory(layout, Layout::kRoot, vekudfs::kVideoTsFolder) != 0;
}

// The blocks of the listed items before each split: item i is data block
// i + 2, and splitting before item k puts items 0 to k - 1 on layer 0.
std::vector<uint64_t> BlocksBefore(const Layout& layout) {
    const std::vector<unsigned long>& blocks = layout.DataBlocks();
    const std::size_t items = blocks.empty() ? 0 : blocks.size() - 1;
    std::vector<uint64_t> before(items + 1, 0);
    for (std::size_t i = 0; i < items; ++i)
        before[i + 1] = before[i] + ContentBlocks(layout, blocks[i + 1]);
    return before;
}

LayerPlan PlanFor(const Media& media, uint64_t contents) {
    LayerPlan plan;
    plan.dualLayer = media.dualLayer;
    plan.totalSectors = media.totalSectors;
    plan.contentsNeeded = contents;
    plan.contentsCapacity = ContentsCapacity(media);
    plan.layer0Capacity = media.dualLayer ? vekudfs::Layer0Room(media.totalSectors) : plan.contentsCapacity;
    plan.layer1Capacity = media.dualLayer ? vekudfs::Layer1Room(media.totalSectors) : 0;
    return plan;
}

// On two layers, when the contents fit in all but no split between two
// items does: the item that layer 0 cannot take once it is filled as far as
// it goes, which would have to cross the layer change.
unsigned long CrossingItem(const Layout& layout, const Media& media, const std::vector<uint64_t>& before) {
    const std::vector<unsigned long>& blocks = layout.DataBlocks();
    for (std::size_t k = 0; k + 1 < before.size(); ++k)
        if (!vekudfs::Layer0Holds(media.totalSectors, before[k + 1] + media.reserved0))
            return blocks[k + 1];
    return 0;
}

// Where the VIDEO_TS files are not one run in disc order (layer 0's
// contents in data-block order, then layer 1's): the first other item that
// lies between two of them, as a warning.
std::vector<std::string> BrokenVideoTsRun(const Layout& layout) {
    const unsigned long videoTs = FindChildDirectory(layout, Layout::kRoot, vekudfs::kVideoTsFolder);
    if (videoTs == 0)
        return {};
    const std::vector<unsigned long>& blocks = layout.DataBlocks();
    std::vector<unsigned long> order;
    for (unsigned layer : {0u, 1u})
        for (std::size_t i = 1; i < blocks.size(); ++i)
            if (blocks[i] >= 1 && blocks[i] <= layout.ElementCount() && (layout.Layer(blocks[i]) != 0) == (layer == 1) &&
                ContentBlocks(layout, blocks[i]) != 0)
                order.push_back(blocks[i]);
    const auto inVideoTs = [&](unsigned long e) { return layout.Parent(e) == videoTs; };
    const auto first = std::find_if(order.begin(), order.end(), inVideoTs);
    const auto last = std::find_if(order.rbegin(), order.rend(), inVideoTs);
    if (first == order.end())
        return {};
    for (auto at = first; at != last.base(); ++at)
        if (!inVideoTs(*at))
            return {"the layout puts " + DoubleQuoted(layout.TreePath(*at)) +
                    " between the VIDEO_TS files on the disc, "
                    "so they are not one run: players find the video by the sector addresses its IFO files "
                    "record and may not play it"};
    return {};
}

}  // namespace

uint64_t SectorsNeeded(const Layout& layout, bool dualLayer) {
    const Media media = MediaOf(1, dualLayer ? 1 : 0, IsDvdVideo(layout));
    const std::vector<uint64_t> before = BlocksBefore(layout);
    const uint64_t total = before.back();
    if (!dualLayer)
        return SectorsFor(total + media.reserved0, media.reserved1, false);
    uint64_t best = UINT64_MAX;
    for (uint64_t blocks : before)
        best = std::min(best, SectorsFor(blocks + media.reserved0, total - blocks + media.reserved1, true));
    return best;
}

LayerPlan AssignLayers(Layout& layout, uint32_t layer0Sectors, uint32_t layer1Sectors) {
    const Media media = MediaOf(layer0Sectors, layer1Sectors, IsDvdVideo(layout));
    const std::vector<unsigned long>& blocks = layout.DataBlocks();
    const std::vector<uint64_t> before = BlocksBefore(layout);
    const std::size_t items = before.size() - 1;
    const uint64_t total = before[items];

    LayerPlan plan = PlanFor(media, total + 1);
    plan.sectorsNeeded = SectorsNeeded(layout, media.dualLayer);
    const auto fitsAt = [&](std::size_t k) {
        return HalvesHold(media, before[k] + media.reserved0, total - before[k] + media.reserved1);
    };
    std::optional<std::size_t> split;
    if (media.dualLayer) {
        // Layer 0 is filled as far as it goes. A DVD-Video disc's files run
        // on across the layer change without a gap, so the change may fall
        // anywhere in them, between two VOB parts of a title as on pressed
        // discs.
        for (std::size_t k = items + 1; k-- > 0 && !split;)
            if (fitsAt(k))
                split = k;
        if (!split) {
            if (plan.contentsNeeded <= plan.contentsCapacity)
                plan.crossing = CrossingItem(layout, media, before);
            return plan;
        }
    } else {
        // A split both halves hold, as the builder lays them out about the
        // middle; a title set's VOB parts are kept in one half where a split
        // allows it. When no split fits the halves, the builder lays the
        // contents out one after the other from sector 257: they go on layer 0.
        const std::vector<TitleSetSpan> titleSets = FindTitleSets(layout);
        std::vector<bool> inside(items + 1, false);
        for (const TitleSetSpan& span : titleSets)
            for (std::size_t k = span.first + 1; k <= span.last; ++k)
                inside[k] = true;
        std::optional<std::size_t> cutting;
        for (std::size_t k = items + 1; k-- > 0 && !split;) {
            if (!fitsAt(k))
                continue;
            if (!inside[k])
                split = k;
            else if (!cutting)
                cutting = k;
        }
        if (!split)
            split = cutting;
        if (!split) {
            if (plan.contentsNeeded > plan.contentsCapacity)
                return plan;
            split = items;
        }
    }
    for (std::size_t i = 0; i < items; ++i)
        if (blocks[i + 1] >= 1 && blocks[i + 1] <= layout.ElementCount())
            layout.SetLayer(blocks[i + 1], i < *split ? 0 : 1);
    plan.fits = true;
    plan.layer0Blocks = before[*split] + media.reserved0;
    plan.layer1Blocks = total - before[*split] + media.reserved1;
    return plan;
}

LayerPlan CheckLayers(const Layout& layout, uint32_t layer0Sectors, uint32_t layer1Sectors) {
    const Media media = MediaOf(layer0Sectors, layer1Sectors, IsDvdVideo(layout));
    const std::vector<unsigned long>& blocks = layout.DataBlocks();
    uint64_t layer0Blocks = media.reserved0;
    uint64_t layer1Blocks = media.reserved1;
    for (std::size_t i = 1; i < blocks.size(); ++i)
        (layout.Layer(blocks[i]) == 0 ? layer0Blocks : layer1Blocks) += ContentBlocks(layout, blocks[i]);
    LayerPlan plan = PlanFor(media, layer0Blocks + layer1Blocks);
    plan.layer0Blocks = layer0Blocks;
    plan.layer1Blocks = layer1Blocks;
    plan.sectorsNeeded = SectorsFor(layer0Blocks, layer1Blocks, media.dualLayer);
    plan.fits = Holds(media, layer0Blocks, layer1Blocks);
    plan.warnings = BrokenVideoTsRun(layout);
    return plan;
}

std::string DescribeMisfit(const Layout& layout, const LayerPlan& plan) {
    const auto sectors = [](uint64_t count) { return GroupedCount(count) + (count == 1 ? " sector" : " sectors"); };
    std::string text = "its contents need " + sectors(plan.contentsNeeded);
    if (plan.contentsNeeded > plan.contentsCapacity)
        return text + ", " + sectors(plan.contentsNeeded - plan.contentsCapacity) + " more than the " +
               sectors(plan.contentsCapacity) + " the medium holds for contents";
    text += " of the " + sectors(plan.contentsCapacity) + " the medium holds for contents, but no file may cross "
            "the layer change and its layers hold at most " + sectors(plan.layer0Capacity) + " (layer 0) and " +
            sectors(plan.layer1Capacity) + " (layer 1)";
    if (plan.crossing != 0 && plan.crossing <= layout.ElementCount())
        text += ": " + DoubleQuoted(layout.TreePath(plan.crossing).empty() ? layout.Name(plan.crossing)
                                                                     : layout.TreePath(plan.crossing)) +
                " (" + sectors(ContentBlocks(layout, plan.crossing)) + ") would have to cross it";
    else
        text += ", which the layout's layers overfill: layer 0 " + sectors(plan.layer0Blocks) + ", layer 1 " +
                sectors(plan.layer1Blocks);
    return text;
}

std::vector<std::string> VolumeNameProblems(const Layout& layout) {
    std::vector<std::string> problems;
    const std::string& volume = layout.VolumeName();
    const std::string& volumeSet = layout.VolumeSetName();
    const std::optional<std::size_t> volumeSize = EncodedDiscNameSize(volume);
    if (!volumeSize)
        problems.push_back("the volume name " + DoubleQuoted(volume) + " holds a character above U+FFFF, which no "
                           "identifier of the disc can store: choose another with --volume");
    else if (*volumeSize - 1 > kLogicalVolumeIdentifierBytes)
        problems.push_back("the volume name " + DoubleQuoted(volume) + " is " + std::to_string(*volumeSize - 1) +
                           " bytes once encoded, more than the " + std::to_string(kLogicalVolumeIdentifierBytes) +
                           " bytes of the disc's logical volume identifier: choose a shorter one with --volume");
    const std::string setText = volumeSet == volume ? "the volume set name (the volume name unless given) "
                                                    : "the volume set name ";
    const std::optional<std::size_t> setSize = EncodedDiscNameSize(volumeSet);
    std::string identifier(kVolumeSetPrefixCharacters, '_');
    identifier.append(volumeSet);
    const std::optional<std::size_t> identifierSize = EncodedDiscNameSize(identifier);
    if (!setSize || !identifierSize) {
        if (volumeSet != volume || volumeSize)
            problems.push_back(setText + DoubleQuoted(volumeSet) + " holds a character above U+FFFF, which no "
                               "identifier of the disc can store: choose another with --volume-set");
    } else if (*identifierSize - 1 > kVolumeSetIdentifierBytes) {
        // In the two-byte form the prefix takes two bytes a character too.
        const std::size_t room = kVolumeSetIdentifierBytes - (*identifierSize - *setSize);
        problems.push_back(setText + DoubleQuoted(volumeSet) + " is " + std::to_string(*setSize - 1) +
                           " bytes once encoded, more than the " + std::to_string(room) +
                           " bytes the disc's volume set identifier holds after its unique prefix of " +
                           std::to_string(kVolumeSetPrefixCharacters) +
                           " characters: choose a shorter one with --volume-set");
    }
    return problems;
}

std::optional<std::string> VolumeNameWarning(const Layout& layout) {
    const std::optional<std::size_t> size = EncodedDiscNameSize(layout.VolumeName());
    if (!size || *size - 1 <= kPrimaryVolumeIdentifierBytes)
        return std::nullopt;
    return "the volume name " + DoubleQuoted(layout.VolumeName()) + " is longer than " +
           std::to_string(kPrimaryVolumeIdentifierBytes) +
           " bytes once encoded: the logical volume identifier and the volume set identifier keep it (the name "
           "most readers show), but the primary volume descriptor's volume identifier stays empty, and so does "
           "the file set identifier";
}

WalkedAttributes WalkedAttributesOf(const FileStatus& status) {
    return WalkedAttributes{status.accessedSeconds, static_cast<uint16_t>(status.permissions),
                            WholeSeconds(status.modifiedNs) == status.modifiedSeconds};
}

FolderLayout MakeFolderLayout(const std::filesystem::path& source, const FolderLayoutOptions& options) {
    const std::string root = AbsoluteFolder(source);
    FileStatus rootStatus;
    if (int error = vekplatform::Status(root, rootStatus))
        throw LayoutError("cannot use source folder " + DoubleQuoted(root) + ": " + ErrorText(error));
    if (!rootStatus.IsDirectory())
        throw LayoutError("source " + DoubleQuoted(root) + " is not a folder");

    FolderLayout made{Layout(root), {}, {}, {}, {}};
    Layout& layout = made.layout;
    const std::string folderName = vekplatform::LeafOf(root);
    layout.SetName(Layout::kRoot, folderName);
    layout.SetVolumeName(options.volumeName.empty() ? folderName : options.volumeName);
    layout.SetVolumeSetName(options.volumeSetName.empty() ? layout.VolumeName() : options.volumeSetName);
    if (std::vector<std::string> problems = VolumeNameProblems(layout); !problems.empty()) {
        const std::string first = problems.front();
        problems.erase(problems.begin());
        throw LayoutError(first, std::move(problems));
    }

    const unsigned long fileSystem = layout.AddElement(ElementKind::FileSystem, kFileSystemElementName);
    FolderScanner scanner(layout, made.warnings, made.modificationTimes, made.attributes, options);
    scanner.SkipIfPresent(options.outputFolder.empty() ? std::filesystem::path(root + "/_vek")
                                                       : options.outputFolder);
    for (const std::filesystem::path& file : options.skipFiles)
        scanner.SkipIfPresent(file);
    scanner.ScanTree(root, rootStatus);
    made.excludedFolders = scanner.ExcludedFolders();
    made.excludedFiles = scanner.ExcludedFiles();
    made.modificationTimes.resize(layout.ElementCount(), 0);
    made.attributes.resize(layout.ElementCount());
    // Kept through the build, when it needs the most memory: no room to spare.
    made.modificationTimes.shrink_to_fit();
    made.attributes.shrink_to_fit();

    // The names are checked on a thread of their own while the data blocks
    // are listed and the layout is checked, which change no name, kind or
    // link. Their problems still come first, as when they were checked first.
    std::future<std::vector<std::string>> names =
        std::async(std::launch::async | std::launch::deferred, [&layout] { return layout.CheckNames(); });
    const auto raiseNameProblems = [&names] {
        if (std::vector<std::string> problems = names.get(); !problems.empty())
            throw LayoutError("names the disc cannot hold (at most " + std::to_string(kMaxDiscNameBytes) +
                                  " bytes once encoded, no character above U+FFFF):",
                              std::move(problems));
    };
    std::vector<std::string> problems;
    try {
        layout.AddDataBlock(fileSystem);
        ListDataBlocks(layout);
        layout.SetSize(fileSystem, FileSystemElementSize(FileSystemRoomNeeded(layout)));
        problems = layout.Validate();
    } catch (...) {
        raiseNameProblems();
        throw;
    }
    raiseNameProblems();
    if (!problems.empty())
        throw LayoutError("the layout made from " + DoubleQuoted(root) + " does not hold together:",
                          std::move(problems));

    if (std::optional<std::string> warning = VolumeNameWarning(layout))
        made.warnings.push_back(std::move(*warning));

    if (options.layer0Sectors != 0 || options.layer1Sectors != 0) {
        made.plan = AssignLayers(layout, options.layer0Sectors, options.layer1Sectors);
        if (!made.plan.fits)
            throw LayoutError("the disc made from " + DoubleQuoted(root) + " does not fit the medium: " +
                              DescribeMisfit(layout, made.plan));
        made.warnings.insert(made.warnings.end(), made.plan.warnings.begin(), made.plan.warnings.end());
    }
    return made;
}

}  // namespace veklayout
