/*
 * Checks a built disc against the source files its registration names, byte for byte.
 * VerifyOutputFolder makes one DiscCheck, whose Run lists the expected files, marks changed
 * sources, walks the disc through libudfread and, when the root holds a VIDEO_TS folder, checks
 * the video files a second time, through libdvdread where it can open the disc. Both libraries
 * fetch their bytes from one DiscReader through the C callbacks below. Compare sets what a library
 * returns against a SourceStream over the mapped sources. Each stage uses marks left by the one
 * before it, so the order in Run matters.
 */
#include "verify/disc_verify.h"

#include "media/disc_reader.h"
#include "media/media_error.h"
#if VEKUDFS_WITH_FUSE
#include "mount/disc_mount.h"
#endif
#include "platform/platform.h"
#include "vekudfs/quote.h"

#include <dvdread/dvd_reader.h>
#include <dvdread/dvd_udf.h>
#include <udfread/blockinput.h>
#include <udfread/udfread.h>

// libdvdread's readv callback takes struct iovec; the folder for the FUSE
// mount is made and removed here with the mount, which is POSIX-only.
#ifndef _WIN32
#include <sys/uio.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace vekverify {

namespace {

using vekmedia::DiscReader;
using vekmedia::MediaError;
using vekudfs::Quoted;

std::string ErrnoText(int error) {
    return vekplatform::ErrorText(error);
}

// The block readers ask for length / kSector sectors, so a chunk smaller than one sector would ask
// for none and look like the end of the file. With 2048-byte sectors a chunk holds 2048 of them.
constexpr size_t kChunk = 4 << 20;
constexpr uint64_t kSector = vekmedia::kSectorSize;
constexpr const char* kVideoTs = "VIDEO_TS";

// Rounds up to a multiple of the sector size. With 2048-byte sectors, 3000 becomes (3000 + 2047) /
// 2048 * 2048 = 4096, while 2048 stays 2048 and 0 stays 0, so an empty file takes no sector.
uint64_t WholeSectors(uint64_t bytes) {
    return (bytes + kSector - 1) / kSector * kSector;
}

// Decodes each character in full instead of only matching bit patterns, because overlong forms,
// surrogates and values past 0x10FFFF have well-formed bytes but are still not UTF-8. ReaderName
// relies on the answer to decide whether a name is kept as it is. An empty string is valid.
bool IsValidUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t extra;
        uint32_t value;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            // The lead byte's low bits are the top bits of the value. For C3 A9, value starts as
            // 3, and the one byte that follows makes it (3 << 6) | 0x29 = 0xE9.
            value = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            value = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            value = lead & 0x07;
        } else {
            // A continuation byte (0x80 to 0xBF) with no lead before it ends up here, as do 0xF8
            // and above.
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            // A sequence cut off by the end of the string is invalid; the test also keeps the
            // index below within the text.
            if (i + k >= text.size())
                return false;
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (next & 0x3F);
        }
        // Smallest value that needs each number of extra bytes, indexed by extra; anything lower
        // is an overlong form. C0 80 decodes to 0, which is below kLeast[1] = 0x80, so it is
        // refused. Index 0 is a filler, as single bytes were handled above.
        static constexpr uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (value < kLeast[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// ---- the sources ----------------------------------------------------------

// What a file read back is compared with: one source file, or a title set's
// VOB parts one after the other, each taking whole sectors when padded.
struct SourcePart {
    std::string hostPath;
    std::string discPath;
    // The size the registration gives, which may differ from the file's size now. The stream's
    // length is worked out from this one.
    uint64_t size = 0;
};

// The sources are mapped, not read: comparing the disc's bytes with the
// mapped pages copies nothing more than the disc's read.
class SourceStream {
public:
    // With padToSectors each part counts as whole sectors, which suits reads made in blocks;
    // without it the stream is exactly as long as the parts' registered sizes together.
    SourceStream(std::vector<SourcePart> parts, bool padToSectors)
        : parts_(std::move(parts)), pad_(padToSectors) {}
    ~SourceStream() { Unmap(); }
    SourceStream(const SourceStream&) = delete;
    SourceStream& operator=(const SourceStream&) = delete;

    // Points data at up to length next bytes of the stream and returns how
    // many; fewer at the end of a part, 0 at the end. Throws runtime_error
    // naming the source when it cannot be opened or mapped.
    size_t Next(const char*& data, size_t length) {
        // A loop, not a single test, because several parts in a row may be finished or empty. An
        // empty part has end 0 and is passed over before Map, so its source is not opened.
        while (part_ < parts_.size()) {
            const SourcePart& part = parts_[part_];
            const uint64_t end = pad_ ? WholeSectors(part.size) : part.size;
            // The old mapping has to go before part_ moves on: mapped_ still set would make the
            // next part read from the previous file's bytes. It also means a pointer handed out by
            // an earlier call is good only until the next one.
            if (inPart_ >= end) {
                Unmap();
                ++part_;
                inPart_ = 0;
                continue;
            }
            if (!mapped_)
                Map(part);
            size_t count;
            if (inPart_ < mappedSize_) {
                data = mapping_ + inPart_;
                // The run stops at the mapped bytes even when the part goes on. For a padded part
                // of 3000 bytes with 2048-byte sectors, the first call gives up to 3000 bytes of
                // the file and the next one up to 1096 zeros, to reach 4096.
                count = static_cast<size_t>(std::min<uint64_t>(length, std::min(end, mappedSize_) - inPart_));
            } else {
                // Past the file's end, up to its last sector: zeros, as the disc holds them.
                data = kZeros;
                // Limited to the size of kZeros as well, so a longer gap, as left by a source that
                // has become shorter, is handed out over several calls.
                count = static_cast<size_t>(std::min<uint64_t>({length, end - inPart_, sizeof(kZeros)}));
            }
            inPart_ += count;
            return count;
        }
        return 0;
    }

    // The part that holds byte offset of the stream, and the offset in it.
    std::pair<const SourcePart*, uint64_t> Where(uint64_t offset) const {
        // Takes each part's length off the offset until it falls inside one. With 2048-byte
        // sectors and padded parts of 3000 and 2048 bytes, offset 5000 is past the first part's
        // 4096 and becomes byte 904 of the second. An offset inside the padding belongs to the
        // part before it, so it can exceed that file's size.
        for (const SourcePart& part : parts_) {
            const uint64_t length = pad_ ? WholeSectors(part.size) : part.size;
            if (offset < length)
                return {&part, offset};
            offset -= length;
        }
        // Past the end of the stream the last part is named, so that Compare can still say which
        // source the disc outruns; the pointer is null only when there are no parts.
        return {parts_.empty() ? nullptr : &parts_.back(), offset};
    }

    // Computed from the registered sizes alone, so it opens nothing and does not depend on how far
    // Next has come.
    uint64_t Length() const {
        uint64_t total = 0;
        for (const SourcePart& part : parts_)
            total += pad_ ? WholeSectors(part.size) : part.size;
        return total;
    }

private:
    // Opens one part at a time, when Next first needs a byte of it. Failures are thrown as
    // runtime_error because that is the type Compare catches and turns into a fault of this one
    // file, letting the check go on with the others.
    void Map(const SourcePart& part) {
        vekplatform::File file;
        if (int error = file.Open(part.hostPath, {}))
            throw std::runtime_error("cannot open " + Quoted(part.hostPath) + ": " + ErrnoText(error));
        vekplatform::FileStatus info;
        if (int error = file.GetStatus(info))
            throw std::runtime_error("cannot examine " + Quoted(part.hostPath) + ": " + ErrnoText(error));
        // A file shorter than registered compares as zeros past its end.
        mappedSize_ = std::min<uint64_t>(part.size, info.size);
        if (int error = view_.Map(file, static_cast<size_t>(mappedSize_)))
            throw std::runtime_error("cannot read " + Quoted(part.hostPath) + ": " + ErrnoText(error));
        // view_ is a member while file is local to this call, so the mapping is used after file is
        // gone. Next tests mapped_ and not the pointer, so it does not depend on what an empty
        // view returns here.
        mapping_ = view_.Data();
        mapped_ = true;
    }

    // Also runs when nothing is mapped: the destructor and Next call it for streams never read and
    // for empty parts. The view's own Unmap therefore has to accept that.
    void Unmap() {
        view_.Unmap();
        mapping_ = nullptr;
        mappedSize_ = 0;
        mapped_ = false;
    }

    // One sector is enough for the padding of a part, which is shorter than a sector.
    static constexpr char kZeros[kSector] = {};

    std::vector<SourcePart> parts_;
    bool pad_;
    size_t part_ = 0;
    uint64_t inPart_ = 0;
    bool mapped_ = false;
    vekplatform::MappedView view_;
    const char* mapping_ = nullptr;
    uint64_t mappedSize_ = 0;
};

// ---- the disc as libudfread and libdvdread read it --------------------------

// The disc's sectors for libudfread. A sector that cannot be served fails the
// read, and the reason is kept for the report.
struct DiscBlocks : udfread_block_input {
    const DiscReader* reader = nullptr;
    // Holds the first failure since it was last cleared. Callers clear it before an operation, so
    // the text they attach belongs to that operation and not to an earlier file.
    std::string failure;
};

// Called from C code, so no exception may leave it: a failure is stored in blocks and returned as
// -1. The downcast holds because the input registered with libudfread is the DiscBlocks object
// itself. CheckTitleThroughUdfRead also calls it directly, to read sectors without going through a
// file.
int ReadDiscBlocks(udfread_block_input* input, uint32_t lba, void* buffer, uint32_t count, int) {
    auto* blocks = static_cast<DiscBlocks*>(input);
    try {
        const size_t got = blocks->reader->Read(uint64_t{lba} * kSector, buffer, size_t{count} * kSector);
        // The result is in sectors, not bytes, and a partial sector at the end is dropped.
        return static_cast<int>(got / kSector);
    } catch (const std::exception& error) {
        // The first message is kept, since a library may try again after an error and the later
        // messages would hide the cause.
        if (blocks->failure.empty())
            blocks->failure = error.what();
        return -1;
    }
}

// libudfread counts blocks in 32 bits, hence the narrowing of the registered sector count.
uint32_t DiscBlockCount(udfread_block_input* input) {
    return static_cast<uint32_t>(static_cast<DiscBlocks*>(input)->reader->GetRegistration().discSectors);
}

// The disc as a byte stream for libdvdread.
struct DiscStream {
    const DiscReader* reader = nullptr;
    uint64_t position = 0;
    std::string failure;
    std::vector<std::string> errors;  // what libdvdread logged as errors
};

// Only stores the position, so it succeeds even for one beyond the disc; what is wrong with it
// shows in the read that follows.
int SeekDiscStream(void* stream, uint64_t position) {
    static_cast<DiscStream*>(stream)->position = position;
    return 0;
}

// Reads at the stored position and moves it by the bytes really delivered, so after a short read
// the next one continues in the right place. A failed read leaves the position alone. Like the
// libudfread callback, it must keep exceptions from crossing the C library.
int ReadDiscStream(void* stream, void* buffer, int length) {
    auto* disc = static_cast<DiscStream*>(stream);
    if (length <= 0)
        return 0;
    try {
        const size_t got = disc->reader->Read(disc->position, buffer, static_cast<size_t>(length));
        disc->position += got;
        return static_cast<int>(got);
    } catch (const std::exception& error) {
        if (disc->failure.empty())
            disc->failure = error.what();
        return -1;
    }
}

#ifdef _WIN32
// Windows has no struct iovec; the array handed over has its members.
struct iovec {
    void* iov_base;
    size_t iov_len;
};
#endif

// Reads into each of count buffers in turn (a struct iovec array).
int ReadvDiscStream(void* stream, void* vectors, int count) {
    // Keeps the order and meaning of readv: a buffer is filled completely before the next is
    // begun, all from one moving position.
    const auto* buffers = static_cast<const struct iovec*>(vectors);
    int total = 0;
    for (int i = 0; i < count; ++i) {
        const int got = ReadDiscStream(stream, buffers[i].iov_base, static_cast<int>(buffers[i].iov_len));
        // Bytes already put into earlier buffers are not reported once one read fails; the whole
        // call counts as failed, though the position has moved past them.
        if (got < 0)
            return -1;
        total += got;
        // A short read means the data ended. Going on would put later bytes into the next buffer
        // and leave a hole that the returned total does not show.
        if (static_cast<size_t>(got) < buffers[i].iov_len)
            break;
    }
    return total;
}

// Receives the stream as its private pointer, which is why both DVDOpenStream2 and DVDOpen2 are
// given &stream_. Messages longer than 511 characters are cut. Only errors are kept, and
// CheckTitles later turns each into a problem of VIDEO_TS.
void LogDvdRead(void* stream, dvd_logger_level_t level, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof(text), format, args);
    if (level != DVD_LOGGER_LEVEL_ERROR)
        return;
    static_cast<DiscStream*>(stream)->errors.emplace_back(text);
}

#if VEKUDFS_WITH_FUSE
// The disc as an image file, served by a FUSE mount of it in a folder of its
// own, for as long as the object lives.
class MountedImage {
public:
    explicit MountedImage(const std::string& outputDir) {
        // mkdtemp replaces the X's in place, so pattern has to be a writable string, and it holds
        // the real folder name only after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "vekudfs-verify-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a folder to mount the disc in: " + ErrnoText(errno));
        folder_ = pattern;
        try {
            mount_ = std::make_unique<vekmount::DiscMount>(outputDir, folder_);
            // Serve runs on its own thread because the reads that need it come from this one,
            // through libdvdread; serving here would leave nobody to make them. An exception
            // leaving the thread's function would end the process, so it is caught inside.
            server_ = std::thread([this] {
                try {
                    mount_->Serve();
                } catch (const std::exception&) {
                    // The reads through the mount fail and say so.
                }
            });
        } catch (...) {
            // Starting the thread is the last step that can throw, so there is no thread to join
            // here. The destructor does not run for an object whose constructor throws, which is
            // why the mount and the folder are cleared away by hand, the mount first because its
            // folder cannot be removed while it is in use.
            mount_.reset();
            ::rmdir(folder_.c_str());
            throw;
        }
    }

    // The order matters: unmounting lets Serve come to its end, join waits for that, and only then
    // may the mount the thread uses be destroyed and the emptied folder removed. Files opened
    // through the mount should be closed before this runs, which CheckTitles does by closing its
    // reader.
    ~MountedImage() {
        try {
            vekmount::UnmountDisc(folder_);
        } catch (const std::exception&) {
            // Left to the mount's own destructor, once served.
        }
        server_.join();
        mount_.reset();
        ::rmdir(folder_.c_str());
    }

    // The server thread holds this, so the object must stay where it was built; with copying
    // deleted there is no implicit move either. That is why CheckThroughDvdRead builds it in place
    // inside an optional.
    MountedImage(const MountedImage&) = delete;
    MountedImage& operator=(const MountedImage&) = delete;

    std::string ImagePath() const { return mount_->ImagePath(); }

private:
    std::string folder_;
    std::unique_ptr<vekmount::DiscMount> mount_;
    std::thread server_;
};
#else
// Built without the mount layer: there is no image file to read the disc as.
class MountedImage {
public:
    // Throws so that CheckThroughDvdRead takes the same path as for a mount that failed, and the
    // report gives this text as the reason libdvdread was skipped.
    explicit MountedImage(const std::string&) { throw std::runtime_error("this vekudfs was built without FUSE"); }

    // Needed only for the caller to compile, as no object of this class can be constructed.
    std::string ImagePath() const { return {}; }
};
#endif

// ---- the check ----------------------------------------------------------------

struct ExpectedFile {
    std::string hostPath;
    uint64_t size = 0;
    // Set by the walk as soon as the file is met on the disc, even when its contents then turn out
    // to differ, so that Run names as missing only what was not there.
    bool found = false;
    bool reported = false;  // its source changed since the build, and that was said
};

// One check of one disc, meant to be run once: Run adds to the counters and marks and then moves
// the report out. Differences are collected as problems and the check goes on; a registration
// without a usable folder list ends it with an exception.
class DiscCheck {
public:
    DiscCheck(const std::string& outputDir, const vekmedia::Registration& registration, const VerifyOptions& options)
        : outputDir_(outputDir), reader_(registration), options_(options) {}

    VerifyReport Run() {
        // ListSources fills the maps the next steps look in, and the changed sources must be
        // marked before the walk, because CheckFile skips a marked file. The walk in turn sets the
        // found marks tested below, and dvdVideo, which decides whether the video checks run.
        ListSources();
        NoteChangedSources();
        Report(0);
        CheckThroughUdfRead();
        for (auto& [path, file] : files_)
            if (!file.found)
                Problem(path, "is missing from the disc (its source is " + Quoted(file.hostPath) + ")");
        for (const auto& [path, found] : folders_)
            if (!found)
                Problem(path, "is a folder missing from the disc");
        if (report_.dvdVideo)
            CheckThroughDvdRead();
        // Brings the progress to its full total even when files were missing and their bytes were
        // not counted.
        Report(total_);
        // report_ is a member, so without the explicit move the return would copy it.
        return std::move(report_);
    }

private:
    void Problem(const std::string& path, std::string what) {
        report_.problems.push_back({path, std::move(what)});
    }

    void Report(uint64_t done) {
        if (options_.progress)
            options_.progress(std::min(done, total_), total_);
    }

    void Advance(uint64_t bytes) {
        done_ += bytes;
        Report(done_);
    }

    // The files and folders the disc should hold, by the paths a reader
    // shows for them, from the registration: its second group is the source
    // folder, the groups after it the folders below.
    void ListSources() {
        const vekmedia::Registration& registration = reader_.GetRegistration();
        if (registration.groups.size() < 2)
            throw MediaError(MediaError::Kind::BadRegistration,
                             "the registration lists no source folder: it holds no disc built from a folder");
        // Group 0 is not looked at here; group 1 gives the root, which has no entry in folders_
        // because the walk starts inside it.
        const std::string& root = registration.groups[1].directory;
        for (size_t g = 1; g < registration.groups.size(); ++g) {
            const vekmedia::Group& group = registration.groups[g];
            std::string folder;
            if (g != 1) {
                // The comparison includes the slash, so with a root of /src the folder /src2 is
                // refused although its name begins the same. The length test demands at least one
                // character after the slash. For /src/VIDEO_TS, the substr(5) below leaves
                // VIDEO_TS.
                if (group.directory.size() <= root.size() + 1 ||
                    group.directory.compare(0, root.size() + 1, root + "/") != 0)
                    throw MediaError(MediaError::Kind::BadRegistration,
                                     "the registration's folder " + Quoted(group.directory) +
                                         " lies outside its source folder " + Quoted(root));
                folder = ReaderPath(group.directory.substr(root.size() + 1));
                folders_.try_emplace(folder, false);
            }
            for (const vekmedia::Piece& piece : group.pieces) {
                // Pieces without a source are passed over, as there is no file of the host to
                // compare them with.
                if (!piece.source)
                    continue;
                const std::string discPath =
                    folder.empty() ? ReaderName(piece.fileName) : folder + "/" + ReaderName(piece.fileName);
                ExpectedFile& file = files_[discPath];
                // An empty hostPath marks an entry just created by the lookup above. Further
                // pieces with the same disc path change nothing, so the file's size enters total_
                // once.
                if (file.hostPath.empty()) {
                    file.hostPath = vekmedia::PiecePath(group, piece);
                    file.size = piece.source->size;
                    total_ += file.size;
                    discPathOf_[file.hostPath] = discPath;
                }
            }
        }
    }

    // Converts name by name, not the path as a whole, because ReaderName decides for its entire
    // argument. In a path where one folder is not UTF-8, the other names would otherwise have
    // their multi-byte characters converted too and no longer match the disc.
    static std::string ReaderPath(const std::string& relative) {
        std::string shown;
        size_t start = 0;
        for (;;) {
            const size_t slash = relative.find('/', start);
            shown += ReaderName(relative.substr(start, slash == std::string::npos ? std::string::npos
                                                                                  : slash - start));
            if (slash == std::string::npos)
                return shown;
            shown += '/';
            start = slash + 1;
        }
    }

    // A changed source is named once, as changed; its file is not read.
    void NoteChangedSources() {
        for (const vekmedia::SourceProblem& problem : vekmedia::FindChangedSources(reader_.GetRegistration())) {
            // Set for a changed image file as well. CheckThroughDvdRead reads it to avoid trying a
            // mount that would be refused.
            sourcesChanged_ = true;
            if (problem.imageFile) {
                Problem(vekmedia::kImageFileName, "changed since the build: " + problem.what + "; build the disc again");
                continue;
            }
            // Problems name the path on the disc where one is known. A source that is not in the
            // map is reported under its host path, and there is then no expected file to mark.
            const auto found = discPathOf_.find(problem.path);
            const std::string path = found == discPathOf_.end() ? problem.path : found->second;
            Problem(path, "cannot be checked: its source " + Quoted(problem.path) + " changed since the build: " +
                              problem.what + "; build the disc again");
            if (found != discPathOf_.end())
                files_[path].reported = true;
        }
    }

    // Every folder and file through libudfread.
    void CheckThroughUdfRead() {
        // These callbacks stay set for the life of the object; CheckVideoThroughUdfRead opens
        // blocks_ again and relies on this having run first. close is null because blocks_ is a
        // member, with nothing for the library to release.
        blocks_.reader = &reader_;
        blocks_.read = ReadDiscBlocks;
        blocks_.size = DiscBlockCount;
        blocks_.close = nullptr;
        udf_ = udfread_init();
        if (udf_ == nullptr)
            throw std::bad_alloc();
        if (udfread_open_input(udf_, &blocks_) < 0) {
            Problem("", "libudfread finds no UDF volume on the disc" + Because(blocks_.failure));
            // The handle from udfread_init has to be closed even though opening the input failed.
            udfread_close(udf_);
            udf_ = nullptr;
            return;
        }
        UDFDIR* root = udfread_opendir(udf_, "/");
        if (root == nullptr) {
            Problem("", "libudfread cannot open the disc's root folder" + Because(blocks_.failure));
        } else {
            Walk(root, "");
            udfread_closedir(root);
        }
        udfread_close(udf_);
        udf_ = nullptr;
    }

    static std::string Because(const std::string& failure) {
        return failure.empty() ? std::string() : ": " + failure;
    }

    // Goes depth first through a folder and marks what it finds in folders_ and files_. path is
    // empty for the root and has no leading slash below it, the form ListSources uses for its
    // keys. The caller opens and closes folder.
    void Walk(UDFDIR* folder, const std::string& path) {
        udfread_dirent entry{};
        while (udfread_readdir(folder, &entry) != nullptr) {
            const std::string name = entry.d_name;
            const unsigned type = entry.d_type;
            if (name == "." || name == "..")
                continue;
            const std::string child = path.empty() ? name : path + "/" + name;
            if (type == UDF_DT_DIR) {
                ++report_.folders;
                const auto expected = folders_.find(child);
                // An unexpected folder is reported but still entered, so the files in it are named
                // one by one as well.
                if (expected == folders_.end())
                    Problem(child, "is a folder on the disc that is none of the registered source folders");
                else
                    expected->second = true;
                // Only a folder directly below the root counts; a VIDEO_TS deeper down does not
                // start the video checks.
                if (path.empty() && name == kVideoTs)
                    report_.dvdVideo = true;
                blocks_.failure.clear();
                UDFDIR* sub = udfread_opendir_at(folder, name.c_str());
                if (sub == nullptr) {
                    Problem(child, "is a folder libudfread cannot open" + Because(blocks_.failure));
                    continue;
                }
                Walk(sub, child);
                udfread_closedir(sub);
            } else if (type == UDF_DT_REG) {
                ++report_.files;
                CheckFile(folder, name, child);
            } else {
                Problem(child, "is neither a file nor a folder to libudfread");
            }
        }
    }

    // Compares one file read through libudfread with its source. Each way out for an expected file
    // counts the file's full size towards the progress, whether it was read, skipped or could not
    // be opened.
    void CheckFile(UDFDIR* folder, const std::string& name, const std::string& path) {
        const auto expected = files_.find(path);
        if (expected == files_.end()) {
            Problem(path, "is a file on the disc that is none of the registered source files");
            return;
        }
        ExpectedFile& source = expected->second;
        source.found = true;
        // Handled before the file is added to videoFiles_, so a file whose source changed is left
        // out of the second pass too.
        if (source.reported) {
            Advance(source.size);
            return;
        }
        // True only for files lying directly in the top VIDEO_TS folder; VIDEO_TS/extra/a.vob is
        // not VIDEO_TS/a.vob.
        if (path == std::string(kVideoTs) + "/" + name)
            videoFiles_.emplace(name, source);
        blocks_.failure.clear();
        UDFFILE* file = udfread_file_openat(folder, name.c_str());
        if (file == nullptr) {
            Problem(path, "cannot be opened through libudfread" + Because(blocks_.failure));
            Advance(source.size);
            return;
        }
        const int64_t size = udfread_file_size(file);
        // A wrong size does not stop the comparison, which then also tells whether the shared part
        // of the contents agrees.
        if (size < 0 || static_cast<uint64_t>(size) != source.size)
            Problem(path, "is " + std::to_string(size) + " bytes on the disc, its source " +
                              Quoted(source.hostPath) + " " + std::to_string(source.size));
        SourceStream stream({{source.hostPath, path, source.size}}, false);
        const std::string fault = Compare(
            [this, file](char* out, size_t length) -> int64_t {
                // Cleared before each read, so the reason attached to a failed read comes from
                // that read.
                blocks_.failure.clear();
                const ssize_t got = udfread_file_read(file, out, length);
                return got < 0 ? -1 : static_cast<int64_t>(got);
            },
            stream, source.size, "libudfread");
        udfread_file_close(file);
        if (!fault.empty())
            Problem(path, fault);
        else
            report_.bytes += source.size;
    }

    // Reads the disc's side with read until it ends and the source side along
    // with it, and says how they differ; empty when they do not. Each byte
    // read counts towards the progress, up to expected.
    template <typename ReadDisc>
    std::string Compare(ReadDisc read, SourceStream& source, uint64_t expected, const char* through,
                        const std::string* failure = nullptr) {
        // read returns the bytes it delivered, 0 at the end, or a negative value on failure.
        // failure points to the message of the library in use; left null, blocks_.failure is
        // taken. A source that cannot be opened or mapped throws out of Next and becomes a fault
        // here.
        std::vector<char>& disc = discBuffer_;
        disc.resize(kChunk);
        // Counts the bytes already found equal; it moves on only after a whole chunk has matched.
        uint64_t at = 0;
        uint64_t counted = 0;  // bytes of expected passed to the progress
        std::string fault;
        try {
            for (;;) {
                const int64_t got = read(disc.data(), kChunk);
                if (got < 0) {
                    fault = std::string("cannot be read through ") + through + " at byte " + std::to_string(at) +
                            Because(failure ? *failure : blocks_.failure);
                    break;
                }
                if (got == 0) {
                    const char* rest = nullptr;
                    // The disc's side has ended, so one more byte from the source means the disc
                    // is too short. Asking for a byte also steps over empty parts that remain,
                    // which are no difference.
                    if (source.Next(rest, 1) != 0)
                        fault = "reads back through " + std::string(through) + " as " + std::to_string(at) +
                                " bytes, " + std::to_string(source.Length() - at) + " fewer than its source";
                    break;
                }
                // The disc's bytes against the source's, a run of the source at a time.
                const size_t count = static_cast<size_t>(got);
                size_t compared = 0;
                while (compared < count && fault.empty()) {
                    const char* host = nullptr;
                    // The source may give less than asked, at the end of a part or where the zeros
                    // begin, so one chunk of the disc can take several rounds. The pointer is used
                    // before the next call, which may unmap it.
                    const size_t have = source.Next(host, count - compared);
                    if (have == 0) {
                        const auto [part, offset] = source.Where(at + compared);
                        fault = "reads back through " + std::string(through) + " longer than its source " +
                                Quoted(part ? part->hostPath : std::string());
                        break;
                    }
                    if (std::memcmp(disc.data() + compared, host, have) != 0) {
                        size_t first = 0;
                        // Needs no bound: memcmp has just found a difference within these have
                        // bytes, so the search ends at it.
                        while (disc[compared + first] == host[first])
                            ++first;
                        const auto [part, offset] = source.Where(at + compared + first);
                        fault = "differs from its source " + Quoted(part->hostPath) + " at byte " +
                                std::to_string(offset) + " of it, read through " + through;
                    }
                    compared += have;
                }
                if (!fault.empty())
                    break;
                at += count;
                // Padded streams are longer than expected, which counts only the files' own bytes.
                // For a 3000-byte file read as 4096 bytes, at is 4096 but the progress gets 3000.
                const uint64_t now = std::min(at, expected);
                Advance(now - counted);
                counted = now;
            }
        } catch (const std::runtime_error& error) {
            fault = std::string("cannot be checked: ") + error.what();
        }
        // Adds what an early stop left uncounted, so a faulty file moves the progress as far as a
        // good one.
        Advance(expected - counted);
        return fault;
    }

    // ---- libdvdread ---------------------------------------------------------

    static std::string TitleName(int title, const char* tail) {
        char name[32];
        if (title == 0)
            std::snprintf(name, sizeof(name), "VIDEO_TS.%s", tail);
        else
            std::snprintf(name, sizeof(name), "VTS_%02d_%s", title, tail);
        return name;
    }

    // The pointer leads into videoFiles_, which is filled only during the walk and therefore does
    // not change while the video checks hold it. Null also covers files not on the disc and those
    // whose source changed.
    const ExpectedFile* VideoFile(const std::string& name) const {
        const auto found = videoFiles_.find(name);
        // libdvdread takes an empty file for a missing one: there is nothing to read.
        return found == videoFiles_.end() || found->second.size == 0 ? nullptr : &found->second;
    }

    void CheckThroughDvdRead() {
        // The video files are read a second time, so their sizes enter the total again. This is
        // why the branches that skip the reading pass VideoBytes() to Advance.
        for (const auto& [name, file] : videoFiles_)
            total_ += file.size;
        report_.videoReader = "libdvdread";
        stream_.reader = &reader_;
        // The callbacks and the logger are locals, so the reader must not outlive this function;
        // CheckTitles closes it before returning.
        dvd_reader_stream_cb callbacks{SeekDiscStream, ReadDiscStream, ReadvDiscStream};
        dvd_logger_cb logger{LogDvdRead};
        dvd_reader_t* dvd = DVDOpenStream2(&stream_, &logger, &callbacks);
        if (dvd != nullptr) {
            CheckTitles(dvd);
            return;
        }
        // libdvdread reads a stream only through libdvdcss; without it, it
        // reads the disc as players read an image file, here one served by a
        // mount of the disc. A mount shows only a disc whose sources are as
        // built, and those that are not were named already.
        stream_.errors.clear();
        if (sourcesChanged_) {
            report_.dvdReadSkipped = "sources changed since the build";
            report_.videoReader.clear();
            Advance(VideoBytes());
            return;
        }
#ifdef _WIN32
        // Windows has no FUSE to serve the disc as an image file without
        // writing one: the same checks are made through libudfread.
        report_.dvdReadSkipped =
            "without libdvdcss it reads only an image file, and Windows has no FUSE to serve the disc as one; "
            "they were checked through libudfread";
        report_.videoReader = "libudfread";
        CheckVideoThroughUdfRead();
        return;
#endif
        // Declared outside the try because the mount has to last until CheckTitles has read
        // through it and closed the reader; it is unmounted when the function returns.
        std::optional<MountedImage> image;
        try {
            image.emplace(outputDir_);
        } catch (const std::exception& error) {
            report_.dvdReadSkipped = std::string("the disc could not be mounted for it: ") + error.what();
            report_.videoReader.clear();
            Advance(VideoBytes());
            return;
        }
        dvd = DVDOpen2(&stream_, &logger, image->ImagePath().c_str());
        if (dvd == nullptr) {
            Problem(kVideoTs, "libdvdread cannot open the disc" + Because(stream_.failure));
            Advance(VideoBytes());
            return;
        }
        CheckTitles(dvd);
    }

    uint64_t VideoBytes() const {
        uint64_t bytes = 0;
        for (const auto& [name, file] : videoFiles_)
            bytes += file.size;
        return bytes;
    }

    // Takes over dvd and closes it. All numbers from 0 to 99 are tried, and those without files on
    // the disc fall out at VideoFile. The logged errors are reported after DVDClose, so that those
    // logged while closing are included.
    void CheckTitles(dvd_reader_t* dvd) {
        for (int title = 0; title <= 99; ++title)
            CheckTitle(dvd, title);
        DVDClose(dvd);
        for (const std::string& error : stream_.errors)
            Problem(kVideoTs, "libdvdread: " + error);
    }

    // Whether libdvdread finds the file by its name, with its size.
    bool FindThroughDvdRead(dvd_reader_t* dvd, const std::string& name, const ExpectedFile& file) {
        uint32_t size = 0;
        stream_.failure.clear();
        const std::string path = std::string("/") + kVideoTs + "/" + name;
        // UDFFindFile returns the file's first sector, or 0 when it finds none. The failure text
        // was cleared just before, and callers that open the file next can still use it for their
        // own message.
        if (UDFFindFile(dvd, path.c_str(), &size) == 0) {
            Problem(std::string(kVideoTs) + "/" + name, "is not found by libdvdread" + Because(stream_.failure));
            return false;
        }
        if (size != file.size) {
            Problem(std::string(kVideoTs) + "/" + name, "is " + std::to_string(size) + " bytes to libdvdread, " +
                                                            std::to_string(file.size) + " to its source");
            return false;
        }
        return true;
    }

    // The info file and its backup are compared byte by byte, the menu VOBs in blocks with
    // padding. Title 0 has no title VOBs, so it ends after its menu.
    void CheckTitle(dvd_reader_t* dvd, int title) {
        const std::string ifo = TitleName(title, title == 0 ? "IFO" : "0.IFO");
        const std::string bup = TitleName(title, title == 0 ? "BUP" : "0.BUP");
        const std::string menu = TitleName(title, title == 0 ? "VOB" : "0.VOB");
        ReadWhole(dvd, title, DVD_READ_INFO_FILE, ifo, false);
        ReadWhole(dvd, title, DVD_READ_INFO_BACKUP_FILE, bup, false);
        ReadWhole(dvd, title, DVD_READ_MENU_VOBS, menu, true);
        if (title == 0)
            return;
        std::vector<SourcePart> parts =
            TitleVobParts(title, [this, dvd](const std::string& name, const ExpectedFile& file) {
                return FindThroughDvdRead(dvd, name, file);
            });
        if (parts.empty())
            return;
        ReadBlocks(dvd, title, DVD_READ_TITLE_VOBS, TitleVobsLabel(title), std::move(parts), true);
    }

    // The title VOBs are read from the start of part 1 for the summed size
    // of the parts found, one after the other, as libdvdread and players
    // read them. Empty when there is none, or when find, which says why, does
    // not find one.
    template <typename Find>
    std::vector<SourcePart> TitleVobParts(int title, Find find) {
        // Parts are taken in the order of their numbers, which the callers turn into one
        // continuous stream. Each part in the result has passed find, a fact
        // CheckTitleThroughUdfRead depends on.
        std::vector<SourcePart> parts;
        bool gap = false;
        for (int part = 1; part <= 9; ++part) {
            const std::string name = TitleName(title, (std::to_string(part) + ".VOB").c_str());
            const ExpectedFile* file = VideoFile(name);
            if (file == nullptr) {
                gap = !parts.empty() || part == 1;
                continue;
            }
            if (gap) {
                Problem(std::string(kVideoTs) + "/" + name,
                        "follows a missing or empty VOB part: libdvdread and players do not read it");
                continue;
            }
            // One part that cannot be found makes the whole run unusable, since the sectors after
            // it would be compared with the wrong source; the parts gathered so far are dropped.
            if (!find(name, *file))
                return {};
            parts.push_back({file->hostPath, std::string(kVideoTs) + "/" + name, file->size});
        }
        return parts;
    }

    static std::string TitleVobsLabel(int title) {
        return std::string(kVideoTs) + "/" + TitleName(title, "*.VOB");
    }

    void ReadWhole(dvd_reader_t* dvd, int title, dvd_read_domain_t domain, const std::string& name, bool blocks) {
        const ExpectedFile* file = VideoFile(name);
        if (file == nullptr || !FindThroughDvdRead(dvd, name, *file))
            return;
        const std::string path = std::string(kVideoTs) + "/" + name;
        if (blocks) {
            ReadBlocks(dvd, title, domain, path, {{file->hostPath, path, file->size}}, false);
            return;
        }
        dvd_file_t* opened = DVDOpenFile(dvd, title, domain);
        if (opened == nullptr) {
            Problem(path, "cannot be opened through libdvdread" + Because(stream_.failure));
            Advance(file->size);
            return;
        }
        SourceStream stream({{file->hostPath, path, file->size}}, false);
        // Tracks what remains so that the last request is cut to fit. At 0 the reader reports the
        // end without asking the library.
        uint64_t left = file->size;
        stream_.failure.clear();
        // DVDReadBytes refuses, with 0, a read that runs past the file's end.
        const std::string fault = Compare(
            [opened, &left](char* out, size_t length) -> int64_t {
                const size_t want = static_cast<size_t>(std::min<uint64_t>(length, left));
                if (want == 0)
                    return 0;
                const ssize_t got = DVDReadBytes(opened, out, want);
                if (got < 0)
                    return -1;
                left -= static_cast<uint64_t>(got);
                return got;
            },
            stream, file->size, "libdvdread", &stream_.failure);
        DVDCloseFile(opened);
        Finish(path, fault, file->size);
    }

    void ReadBlocks(dvd_reader_t* dvd, int title, dvd_read_domain_t domain, const std::string& label,
                    std::vector<SourcePart> parts, bool titleVobs) {
        // Summed, like the number of files, before parts is moved into the stream below. bytes
        // leaves out the padding: with 2048-byte sectors, parts of 3000 and 2048 bytes give 5048
        // here, while the stream is 6144 bytes or 3 sectors long.
        uint64_t bytes = 0;
        for (const SourcePart& part : parts)
            bytes += part.size;
        const uint64_t files = parts.size();
        dvd_file_t* opened = DVDOpenFile(dvd, title, domain);
        if (opened == nullptr) {
            Problem(label, "cannot be opened through libdvdread" + Because(stream_.failure));
            Advance(bytes);
            return;
        }
        SourceStream stream(std::move(parts), true);
        const ssize_t fileBlocks = DVDFileSize(opened);
        const uint64_t expectedBlocks = stream.Length() / kSector;
        if (fileBlocks < 0 || static_cast<uint64_t>(fileBlocks) != expectedBlocks)
            Problem(label, "is " + std::to_string(fileBlocks) + " sectors to libdvdread, " +
                               std::to_string(expectedBlocks) + " to its sources");
        uint64_t next = 0;
        // A size that cannot be told becomes 0 blocks. The comparison then ends at once and
        // reports the file as shorter than its source.
        const uint64_t blocks = fileBlocks < 0 ? 0 : static_cast<uint64_t>(fileBlocks);
        stream_.failure.clear();
        std::string fault = Compare(
            [opened, &next, blocks](char* out, size_t length) -> int64_t {
                // Both are in sectors. next grows by what was read, so blocks - next reaches 0 at
                // the end, where 0 tells Compare that the file is finished.
                const uint64_t want = std::min<uint64_t>(length / kSector, blocks - next);
                if (want == 0)
                    return 0;
                const ssize_t got =
                    DVDReadBlocks(opened, static_cast<int>(next), static_cast<size_t>(want),
                                  static_cast<unsigned char*>(static_cast<void*>(out)));
                // Sectors were still due, so a result of 0 is a failure here. Passed on as 0 it
                // would be taken for the normal end of the file.
                if (got <= 0)
                    return -1;
                next += static_cast<uint64_t>(got);
                return got * static_cast<int64_t>(kSector);
            },
            stream, bytes, "libdvdread", &stream_.failure);
        DVDCloseFile(opened);
        FinishBlocks(label, fault, bytes, files, titleVobs);
    }

    void FinishBlocks(const std::string& label, std::string fault, uint64_t bytes, uint64_t files, bool titleVobs) {
        // Depends on the wording in Compare: the hint is added only to faults that begin with
        // exactly this text, so the two must be changed together. Read errors and wrong lengths do
        // not get it.
        if (titleVobs && fault.find("differs from its source") == 0)
            fault += ": the title's VOB parts do not lie in one run of sectors in order, as players read them";
        if (fault.empty() && titleVobs)
            ++report_.titleSets;
        Finish(label, fault, bytes, files);
    }

    // ---- the VIDEO_TS checks through libudfread ---------------------------

    // Where libdvdread cannot read the disc: each VIDEO_TS file opened by its
    // path, found with its size and read back whole (the menu VOBs in whole
    // sectors), and each title's VOB parts read as one run of sectors from
    // where libudfread places part 1, as players read them.
    void CheckVideoThroughUdfRead() {
        // Needs the callbacks that CheckThroughUdfRead put into blocks_. udf_ was closed after the
        // walk, so the disc is opened anew for the lookups by path.
        blocks_.failure.clear();
        udf_ = udfread_init();
        if (udf_ == nullptr)
            throw std::bad_alloc();
        if (udfread_open_input(udf_, &blocks_) < 0) {
            Problem(kVideoTs, "libudfread cannot open the disc again" + Because(blocks_.failure));
            Advance(VideoBytes());
        } else {
            for (int title = 0; title <= 99; ++title)
                CheckTitleThroughUdfRead(title);
        }
        udfread_close(udf_);
        udf_ = nullptr;
    }

    void CheckTitleThroughUdfRead(int title) {
        ReadWholeThroughUdfRead(TitleName(title, title == 0 ? "IFO" : "0.IFO"), false);
        ReadWholeThroughUdfRead(TitleName(title, title == 0 ? "BUP" : "0.BUP"), false);
        ReadWholeThroughUdfRead(TitleName(title, title == 0 ? "VOB" : "0.VOB"), true);
        if (title == 0)
            return;
        // Keeps the first part's file open, since its position on the disc is needed below; the
        // later parts are opened only to check that they are found with their size, and closed at
        // once.
        UDFFILE* first = nullptr;
        std::vector<SourcePart> parts =
            TitleVobParts(title, [this, &first](const std::string& name, const ExpectedFile& file) {
                UDFFILE* opened = FindThroughUdfRead(name, file);
                if (opened == nullptr)
                    return false;
                if (first == nullptr)
                    first = opened;
                else
                    udfread_file_close(opened);
                return true;
            });
        // find may have accepted part 1 and refused a later one, in which case parts is empty but
        // first is still open and has to be closed here.
        if (parts.empty()) {
            if (first != nullptr)
                udfread_file_close(first);
            return;
        }
        const std::string label = TitleVobsLabel(title);
        uint64_t bytes = 0;
        for (const SourcePart& part : parts)
            bytes += part.size;
        const uint64_t files = parts.size();
        blocks_.failure.clear();
        // From here on the files' own layout is not consulted. With 2048-byte sectors, if part 1
        // has 3000 bytes and begins at sector 1000, it takes sectors 1000 and 1001, and part 2
        // matches only if it begins at 1002.
        const uint32_t start = udfread_file_lba(first, 0);
        udfread_file_close(first);
        if (start == 0) {
            Problem(label, "has no sector libudfread can place" + Because(blocks_.failure));
            Advance(bytes);
            return;
        }
        SourceStream stream(std::move(parts), true);
        const uint64_t blocks = stream.Length() / kSector;
        uint64_t next = 0;
        const std::string fault = Compare(
            [this, start, &next, blocks](char* out, size_t length) -> int64_t {
                const uint64_t want = std::min<uint64_t>(length / kSector, blocks - next);
                if (want == 0)
                    return 0;
                // Calls the callback itself as a plain sector read, with a result in sectors.
                // Reading through the files would follow each to wherever it lies and would not
                // notice parts that are apart.
                const int got =
                    ReadDiscBlocks(&blocks_, static_cast<uint32_t>(start + next), out, static_cast<uint32_t>(want), 0);
                if (got <= 0)
                    return -1;
                next += static_cast<uint64_t>(got);
                return got * static_cast<int64_t>(kSector);
            },
            stream, bytes, "libudfread");
        FinishBlocks(label, fault, bytes, files, true);
    }

    // The file opened by libudfread by its path when it is found with its
    // size; nullptr when not, and why is a problem of the report.
    UDFFILE* FindThroughUdfRead(const std::string& name, const ExpectedFile& file) {
        const std::string path = std::string(kVideoTs) + "/" + name;
        blocks_.failure.clear();
        UDFFILE* opened = udfread_file_open(udf_, ("/" + path).c_str());
        if (opened == nullptr) {
            Problem(path, "is not found by libudfread by its path" + Because(blocks_.failure));
            return nullptr;
        }
        const int64_t size = udfread_file_size(opened);
        if (size < 0 || static_cast<uint64_t>(size) != file.size) {
            Problem(path, "is " + std::to_string(size) + " bytes to libudfread by its path, " +
                              std::to_string(file.size) + " to its source");
            udfread_file_close(opened);
            return nullptr;
        }
        return opened;
    }

    // blocks chooses both the padding of the stream and the way of reading, and the two must
    // agree: a file read by bytes ends at its exact size, one read by blocks at the end of its
    // last sector.
    void ReadWholeThroughUdfRead(const std::string& name, bool blocks) {
        const ExpectedFile* file = VideoFile(name);
        if (file == nullptr)
            return;
        UDFFILE* opened = FindThroughUdfRead(name, *file);
        if (opened == nullptr)
            return;
        const std::string path = std::string(kVideoTs) + "/" + name;
        SourceStream stream({{file->hostPath, path, file->size}}, blocks);
        const uint64_t fileBlocks = stream.Length() / kSector;
        uint64_t next = 0;
        blocks_.failure.clear();
        const std::string fault = Compare(
            [opened, blocks, &next, fileBlocks](char* out, size_t length) -> int64_t {
                if (!blocks) {
                    const ssize_t got = udfread_file_read(opened, out, length);
                    return got < 0 ? -1 : static_cast<int64_t>(got);
                }
                const uint64_t want = std::min<uint64_t>(length / kSector, fileBlocks - next);
                if (want == 0)
                    return 0;
                // Returns the number of blocks read, with 0 for a failure, which must reach
                // Compare as -1 so as not to pass for the end.
                const uint32_t got =
                    udfread_read_blocks(opened, out, static_cast<uint32_t>(next), static_cast<uint32_t>(want), 0);
                if (got == 0)
                    return -1;
                next += got;
                return int64_t{got} * static_cast<int64_t>(kSector);
            },
            stream, file->size, "libudfread");
        udfread_file_close(opened);
        Finish(path, fault, file->size);
    }

    // A faulty file becomes a problem and leaves the counters alone, so videoFiles and videoBytes
    // cover only what matched. For title VOBs files is the number of parts, as the set is compared
    // in one go.
    void Finish(const std::string& path, const std::string& fault, uint64_t bytes, uint64_t files = 1) {
        if (!fault.empty()) {
            Problem(path, fault);
            return;
        }
        report_.videoFiles += files;
        report_.videoBytes += bytes;
    }

    std::string outputDir_;
    // blocks_ and stream_ keep pointers to this member, so the object must not be moved while
    // either is in use.
    DiscReader reader_;
    // A reference: the caller's options have to last as long as the check does.
    const VerifyOptions& options_;
    bool sourcesChanged_ = false;
    VerifyReport report_;
    std::map<std::string, ExpectedFile> files_;  // by the path a reader shows
    std::map<std::string, bool> folders_;         // below the root; found
    std::map<std::string, std::string> discPathOf_;  // a source's host path -> its path on the disc
    std::map<std::string, ExpectedFile> videoFiles_;  // VIDEO_TS files found by libudfread, by name
    // In bytes of source files, without padding. It grows once more when the video files are to be
    // read a second time.
    uint64_t total_ = 0;
    uint64_t done_ = 0;
    DiscBlocks blocks_;
    DiscStream stream_;
    // Open only while one of the two libudfread passes runs, and null otherwise.
    udfread* udf_ = nullptr;
    // Kept between files so that Compare does not allocate a new chunk for each one.
    std::vector<char> discBuffer_;
};

}  // namespace

// Gives the name ListSources expects a reader to show. A name that is not valid UTF-8 is taken as
// one character per byte, so two different names stay different among those converted. ASCII bytes
// are unchanged either way.
std::string ReaderName(const std::string& hostName) {
    if (IsValidUtf8(hostName))
        return hostName;
    std::string shown;
    for (const char c : hostName) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            shown += c;
        } else {
            // Writes the byte's value as a two-byte character: 0xE9 gives 0xC0 | 3 = 0xC3 and then
            // 0x80 | 0x29 = 0xA9. Two bytes are enough, since the value is at most 0xFF.
            shown += static_cast<char>(0xC0 | (byte >> 6));
            shown += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return shown;
}

// What is wrong with the disc comes back as problems in the report, while a registration that
// lists no source folder, or a folder outside it, is thrown as MediaError. Callers need to handle
// both.
VerifyReport VerifyOutputFolder(const std::string& outputDir, const VerifyOptions& options) {
    DiscCheck check(outputDir, vekmedia::LoadRegistration(vekmedia::RegistrationPath(outputDir)), options);
    return check.Run();
}

}  // namespace vekverify
