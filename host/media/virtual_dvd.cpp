#include "media/virtual_dvd.h"

#include "media/file_runs.h"
#include "media/media_error.h"
#include "platform/platform.h"
#include "vekudfs/quote.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vekmedia {

using vekudfs::Quoted;

CVirtualDvdWriter VirtualDvd::OpenForWriting() {
    registration_ = Registration{};
    problems_.clear();
    inGroup_ = false;
    nextExpected_ = 0;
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
        // The library passes the host path with its drive when it was given
        // one. A relative path means the current folder now, and on Windows a
        // path from the root without a drive the current drive: both are
        // fixed here.
        std::string text = directory != nullptr ? directory : "";
        if (vekplatform::kDrivePaths && HasDrive(text)) {
            // Absolute already.
        } else if (text.empty() || text.front() != '/') {
            text = text.empty() ? CurrentDirectory() : vekplatform::JoinPath(CurrentDirectory(), text);
        } else if (vekplatform::kDrivePaths) {
            const std::string current = CurrentDirectory();
            if (HasDrive(current))
                text = current.substr(0, 2) + text;
        }
        if (vekplatform::kDrivePaths)
            std::replace(text.begin(), text.end(), '\\', '/');
        registration_.groups.push_back(Group{std::move(text), {}});
        inGroup_ = true;
        // Room for the files at once spares the copies of growing the pieces.
        registration_.groups.back().pieces.reserve(ExpectedFiles(registration_.groups.back().directory));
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
            Problem("a file without a name in the group " + Quoted(group.directory));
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
bool IsSource(size_t group, const Piece& piece) {
    return group != 0 || piece.fileName != kImageFileName;
}

// Each source is examined, and its readability checked: the build itself
// only examines its sources, and a file it may not read would otherwise be
// registered and fail only when the disc is read. The check asks the host
// whether the file may be read (with the process's effective IDs, as an open
// would) rather than opening it: an open and close costs more than the
// examination and serialises the threads on the table of open files.
// name(i) is the name of file i, or null for one to leave alone.
template <typename NameAt>
void ExamineFiles(const std::string& directory, size_t first, size_t end, NameAt name, Outcome* outcomes,
                  std::optional<SourceStamp>* stamps) noexcept {
    using Failure = Outcome::Failure;
    vekplatform::Folder folder;
    const int folderError = folder.Open(directory, vekplatform::FolderUse::LookUp);
    for (size_t i = first; i < end; ++i) {
        const char* file = name(i);
        if (file == nullptr)
            continue;
        Outcome& outcome = outcomes[i];
        vekplatform::FileStatus info;
        int error = 0;
        if (folderError != 0)
            outcome = {Failure::Examine, folderError};
        else if ((error = folder.StatusOf(file, info, true)) != 0)
            outcome = {Failure::Examine, error};
        else if (!info.IsRegular())
            outcome = {Failure::NotRegular, 0};
        else if ((error = folder.CanRead(file)) != 0)
            outcome = {Failure::Read, error};
        else
            stamps[i] = SourceStamp{info.size, info.modifiedNs};
    }
}

// How far past the next expected file a registered one is looked for, when
// the builder left some out.
constexpr size_t kLookAhead = 64;

}  // namespace

// The sources examined ahead: the folders as the caller gave them, and for
// each file its outcome and stamp, filled in by a thread of its own.
class VirtualDvd::AheadExamination {
public:
    // Everything is made on the thread, which the builder does not wait for:
    // it reports its first position, then goes on writing.
    explicit AheadExamination(std::vector<ExpectedFolder> folders) : folders_(std::move(folders)) {
        thread_ = std::thread([this] {
            try {
                firstFile_ = FirstFileOf(folders_.size(), [this](size_t f) { return folders_[f].files.size(); });
                const size_t files = firstFile_.back();
                outcomes_.resize(files);
                stamps_.resize(files);
                const std::vector<FileRun> runs =
                    RunsOf(folders_.size(), [this](size_t f) { return folders_[f].files.size(); });
                ExamineRuns(runs, files, [this](const FileRun& run) {
                    const ExpectedFolder& folder = folders_[run.folder];
                    const size_t at = firstFile_[run.folder];
                    ExamineFiles(
                        folder.directory, run.first, run.end, [&folder](size_t i) { return folder.files[i]; },
                        outcomes_.data() + at, stamps_.data() + at);
                });
                for (size_t f = 0; f < folders_.size(); ++f)
                    byFolder_.emplace(FolderKey(folders_[f].directory), f);
            } catch (const std::exception&) {
                failed_ = true;  // no memory for the runs: all is examined at the close
            }
        });
    }

    AheadExamination(const AheadExamination&) = delete;
    AheadExamination& operator=(const AheadExamination&) = delete;
    ~AheadExamination() { Wait(); }

    // As given; the thread only reads them.
    const std::vector<ExpectedFolder>& Folders() const { return folders_; }

    void Wait() {
        if (thread_.joinable())
            thread_.join();
    }

    // Gives each source piece of the registration that was examined ahead
    // its outcome and stamp, and marks it settled.
    void Settle(Registration& registration, std::vector<Outcome>& outcomes, std::vector<char>& settled,
                const std::vector<size_t>& firstPiece) {
        Wait();
        if (failed_)
            return;
        for (size_t g = 0; g < registration.groups.size(); ++g) {
            Group& group = registration.groups[g];
            const auto found = byFolder_.find(FolderKey(group.directory));
            if (found == byFolder_.end())
                continue;
            const ExpectedFolder& folder = folders_[found->second];
            const size_t at = firstFile_[found->second];
            size_t next = 0;
            for (size_t p = 0; p < group.pieces.size(); ++p) {
                Piece& piece = group.pieces[p];
                if (!IsSource(g, piece))
                    continue;
                const size_t end = std::min(folder.files.size(), next + kLookAhead);
                size_t file = next;
                while (file < end && std::strcmp(folder.files[file], piece.fileName.c_str()) != 0)
                    ++file;
                if (file == end)
                    continue;  // not expected here: examined now
                next = file + 1;
                outcomes[firstPiece[g] + p] = outcomes_[at + file];
                piece.source = stamps_[at + file];
                settled[firstPiece[g] + p] = 1;
            }
        }
    }

private:
    std::vector<ExpectedFolder> folders_;
    std::vector<size_t> firstFile_;  // index of each folder's first file in outcomes_ and stamps_
    std::unordered_map<std::string, size_t> byFolder_;
    std::vector<Outcome> outcomes_;
    std::vector<std::optional<SourceStamp>> stamps_;
    bool failed_ = false;  // written by thread_, read after it is joined
    std::thread thread_;
};

size_t VirtualDvd::ExpectedFiles(const std::string& directory) noexcept {
    if (!ahead_)
        return 0;
    const std::vector<ExpectedFolder>& expected = ahead_->Folders();
    if (nextExpected_ >= expected.size() || expected[nextExpected_].directory != directory)
        return 0;
    return expected[nextExpected_++].files.size();
}

VirtualDvd::VirtualDvd() = default;
VirtualDvd::~VirtualDvd() = default;

void VirtualDvd::ExamineAhead(std::vector<ExpectedFolder> folders) noexcept {
    try {
        ahead_ = std::make_unique<AheadExamination>(std::move(folders));
    } catch (const std::exception&) {
        // No memory or no thread: the sources are examined when the writer is closed.
        ahead_.reset();
    }
}

void VirtualDvd::StampSources() noexcept {
    try {
        const std::vector<size_t> firstPiece =
            FirstFileOf(registration_.groups.size(), [this](size_t g) { return registration_.groups[g].pieces.size(); });
        const size_t pieces = firstPiece.back();
        std::vector<Outcome> outcomes(pieces);
        std::vector<char> settled(pieces, 0);
        if (ahead_) {
            ahead_->Settle(registration_, outcomes, settled, firstPiece);
            ahead_.reset();
        }
        size_t unsettled = 0;
        for (size_t g = 0; g < registration_.groups.size(); ++g)
            for (size_t p = 0; p < registration_.groups[g].pieces.size(); ++p)
                if (!settled[firstPiece[g] + p] && IsSource(g, registration_.groups[g].pieces[p]))
                    ++unsettled;
        if (unsettled != 0) {
            std::vector<std::optional<SourceStamp>> stamps(pieces);
            const std::vector<FileRun> runs = RunsOf(registration_.groups.size(), [this](size_t g) {
                return registration_.groups[g].pieces.size();
            });
            ExamineRuns(runs, unsettled, [&](const FileRun& run) {
                const Group& group = registration_.groups[run.folder];
                const size_t at = firstPiece[run.folder];
                ExamineFiles(
                    group.directory, run.first, run.end,
                    [&](size_t p) {
                        return settled[at + p] || !IsSource(run.folder, group.pieces[p])
                                   ? nullptr
                                   : group.pieces[p].fileName.c_str();
                    },
                    outcomes.data() + at, stamps.data() + at);
            });
            for (size_t g = 0; g < registration_.groups.size(); ++g)
                for (size_t p = 0; p < registration_.groups[g].pieces.size(); ++p)
                    if (stamps[firstPiece[g] + p])
                        registration_.groups[g].pieces[p].source = stamps[firstPiece[g] + p];
        }

        size_t at = 0;
        for (const Group& group : registration_.groups) {
            for (const Piece& piece : group.pieces) {
                const Outcome& outcome = outcomes[at++];
                switch (outcome.failure) {
                case Outcome::Failure::None:
                    break;
                case Outcome::Failure::Examine:
                    Problem("cannot examine the source file " + Quoted(PiecePath(group, piece)) + ": " +
                            vekplatform::ErrorText(outcome.error));
                    break;
                case Outcome::Failure::NotRegular:
                    Problem("the source " + Quoted(PiecePath(group, piece)) + " is not a regular file");
                    break;
                case Outcome::Failure::Read:
                    Problem("cannot read the source " + Quoted(PiecePath(group, piece)) + ": " +
                            vekplatform::ErrorText(outcome.error));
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
    ahead_.reset();
}

}  // namespace vekmedia
