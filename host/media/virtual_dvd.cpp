#include "media/virtual_dvd.h"

#include "media/media_error.h"
#include "media/posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace vekmedia {

using posix::Shown;

VirtualDvd::~VirtualDvd() = default;

CVirtualDvdWriter VirtualDvd::OpenForWriting() {
    registration_ = Registration{};
    problems_.clear();
    inGroup_ = false;
    state_ = State::Writing;
    return CVirtualDvdWriter(this);
}

const Registration& VirtualDvd::GetRegistration() const {
    switch (state_) {
    case State::Empty:
        throw MediaError(MediaError::Kind::BadRegistration, "no disc has been registered with this medium");
    case State::Writing:
        throw MediaError(MediaError::Kind::BadRegistration, "the disc's registration is still being written");
    case State::Void:
        throw MediaError(MediaError::Kind::BadRegistration,
                         "the disc's registration is void: the build did not finish it");
    case State::Complete:
        break;
    }
    if (!problems_.empty()) {
        std::string text = "the disc's registration is unusable:";
        for (const std::string& problem : problems_)
            text += "\n  " + problem;
        throw MediaError(MediaError::Kind::BadRegistration, text);
    }
    return registration_;
}

void VirtualDvd::Problem(std::string text) noexcept {
    try {
        problems_.push_back(std::move(text));
    } catch (...) {
        // Out of memory: the registration is void all the same.
        state_ = State::Void;
    }
}

bool VirtualDvd::Writing(const char* call) noexcept {
    if (state_ == State::Writing)
        return true;
    Problem(std::string(call) + " called with no registration open");
    return false;
}

void VirtualDvd::BeginDirectory(const char* directory) {
    if (!Writing("BeginDirectory"))
        return;
    try {
        if (inGroup_)
            Problem("BeginDirectory called before the previous group was finished");
        // The library passes the host path without a drive prefix; on this host
        // that is the path itself, and a relative one means the current folder
        // now, so it is fixed here.
        std::string text = directory != nullptr ? directory : "";
        if (text.empty() || text.front() != '/')
            text = text.empty() ? posix::CurrentDirectory() : posix::JoinPath(posix::CurrentDirectory(), text);
        registration_.groups.push_back(Group{std::move(text), {}});
        inGroup_ = true;
    } catch (const std::exception& error) {
        Problem(std::string("cannot register the directory: ") + error.what());
    }
}

void VirtualDvd::AddFile(const char* name, unsigned firstSector, unsigned sectorCount, unsigned bytePosition) {
    if (!Writing("AddFile"))
        return;
    try {
        if (!inGroup_) {
            Problem("AddFile called outside a group");
            return;
        }
        Group& group = registration_.groups.back();
        Piece piece;
        piece.fileName = name != nullptr ? name : "";
        piece.firstSector = firstSector;
        piece.sectorCount = sectorCount;
        piece.bytePosition = bytePosition;
        if (piece.fileName.empty()) {
            Problem("a file without a name in the group " + Shown(group.directory));
            return;
        }
        group.pieces.push_back(std::move(piece));
    } catch (const std::exception& error) {
        Problem(std::string("cannot register a file: ") + error.what());
    }
}

void VirtualDvd::FinishDirectory() {
    if (!Writing("FinishDirectory"))
        return;
    if (!inGroup_)
        Problem("FinishDirectory called outside a group");
    else
        ReleaseSpareRoom(registration_.groups.back());
    inGroup_ = false;
}

// A group's pieces grow by doubling; the room to spare would stay until the
// build ends, some 20 bytes a file for folders of 100 files, at the time the
// build needs the most memory.
void VirtualDvd::ReleaseSpareRoom(Group& group) noexcept {
    try {
        group.pieces.shrink_to_fit();
    } catch (const std::exception&) {
        // Without memory for the copy the group keeps its room.
    }
}

namespace {

// Outcome of examining a source.
struct Outcome {
    enum class Failure : uint8_t { None, Examine, NotRegular, Read } failure = Failure::None;
    int error = 0;  // errno of Examine and Read
};
// Sources are examined in runs of at most this many pieces of one group, each
// run with one open of the group's folder.
constexpr size_t kPiecesPerRun = 2048;
// A thread more for every this many pieces, up to kMaxWorkers: a small disc is
// examined on the calling thread alone.
constexpr size_t kPiecesPerWorker = 4096;
constexpr size_t kMaxWorkers = 8;

bool IsSource(size_t group, const Piece& piece) {
    return group != 0 || piece.fileName != kImageFileName;
}

struct Run {
    size_t group;
    size_t first;
    size_t end;
    size_t outcomeAt;  // the outcome of piece first
};

// Each source is examined, and its readability checked: the build itself
// only examines its sources, and a file it may not read would otherwise be
// registered and fail only when the disc is read. The check asks the host
// whether the file may be read (with the process's effective IDs, as an open
// would) rather than opening it: an open and close costs more than the
// examination and serialises the threads on the table of open files.
void ExamineRun(Registration& registration, const Run& run, std::vector<Outcome>& outcomes) noexcept {
    using Failure = Outcome::Failure;
    Group& group = registration.groups[run.group];
    int folder = ::open(group.directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    int folderError = folder < 0 ? errno : 0;
    for (size_t p = run.first; p < run.end; ++p) {
        Piece& piece = group.pieces[p];
        Outcome& outcome = outcomes[run.outcomeAt + (p - run.first)];
        if (!IsSource(run.group, piece))
            continue;
        struct stat info {};
        if (folder < 0)
            outcome = {Failure::Examine, folderError};
        else if (::fstatat(folder, piece.fileName.c_str(), &info, 0) != 0)
            outcome = {Failure::Examine, errno};
        else if (!S_ISREG(info.st_mode))
            outcome = {Failure::NotRegular, 0};
        else if (::faccessat(folder, piece.fileName.c_str(), R_OK, AT_EACCESS) != 0)
            outcome = {Failure::Read, errno};
        else
            piece.source = SourceStamp{static_cast<uint64_t>(info.st_size), posix::MtimeNs(info)};
    }
    if (folder >= 0)
        ::close(folder);
}

}  // namespace

// The examinations are most of what registering a large disc costs; the runs are
// shared among a few threads, since path lookups in the kernel run in parallel.
void VirtualDvd::StampSources() noexcept {
    try {
        std::vector<Run> runs;
        size_t pieces = 0;
        for (size_t g = 0; g < registration_.groups.size(); ++g) {
            size_t count = registration_.groups[g].pieces.size();
            for (size_t first = 0; first < count; first += kPiecesPerRun)
                runs.push_back(Run{g, first, std::min(count, first + kPiecesPerRun), pieces + first});
            pieces += count;
        }
        std::vector<Outcome> outcomes(pieces);
        std::atomic<size_t> next{0};
        auto work = [&]() noexcept {
            for (size_t r = next++; r < runs.size(); r = next++)
                ExamineRun(registration_, runs[r], outcomes);
        };
        unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        size_t workers = std::min<size_t>({pieces / kPiecesPerWorker, runs.size(), cores, kMaxWorkers});
        std::vector<std::thread> threads;
        try {
            for (size_t w = 1; w < workers; ++w)
                threads.emplace_back(work);
        } catch (const std::system_error&) {
            // No more threads: those started and this one share the runs.
        }
        work();
        for (std::thread& thread : threads)
            thread.join();

        size_t at = 0;
        for (const Group& group : registration_.groups) {
            for (const Piece& piece : group.pieces) {
                const Outcome& outcome = outcomes[at++];
                switch (outcome.failure) {
                case Outcome::Failure::None:
                    break;
                case Outcome::Failure::Examine:
                    Problem("cannot examine the source file " + Shown(PiecePath(group, piece)) + ": " +
                            posix::ErrnoText(outcome.error));
                    break;
                case Outcome::Failure::NotRegular:
                    Problem("the source " + Shown(PiecePath(group, piece)) + " is not a regular file");
                    break;
                case Outcome::Failure::Read:
                    Problem("cannot read the source " + Shown(PiecePath(group, piece)) + ": " +
                            posix::ErrnoText(outcome.error));
                    break;
                }
            }
        }
    } catch (const std::exception& error) {
        Problem(std::string("cannot examine the source files: ") + error.what());
    }
}

void VirtualDvd::Close() {
    if (!Writing("Close"))
        return;
    if (inGroup_)
        Problem("Close called inside an unfinished group");
    inGroup_ = false;
    StampSources();
    registration_.discSectors = EndOfHighestPiece(registration_);
    try {
        ValidateRegistration(registration_);
    } catch (const std::exception& error) {
        Problem(error.what());
    }
    state_ = State::Complete;
}

void VirtualDvd::Abandon() {
    inGroup_ = false;
    state_ = State::Void;
}

}  // namespace vekmedia
