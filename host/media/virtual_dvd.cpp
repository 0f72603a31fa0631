#include "media/virtual_dvd.h"

#include "media/media_error.h"
#include "media/posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

namespace vekmedia {

using posix::Shown;

VirtualDvd::~VirtualDvd() {
    CloseGroupFolder();
}

void VirtualDvd::CloseGroupFolder() noexcept {
    if (groupFolder_ >= 0)
        ::close(groupFolder_);
    groupFolder_ = -1;
    groupFolderError_ = 0;
}

CVirtualDvdWriter VirtualDvd::OpenForWriting() {
    CloseGroupFolder();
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
        CloseGroupFolder();
        groupFolder_ = ::open(text.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        groupFolderError_ = groupFolder_ < 0 ? errno : 0;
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
        bool imagePiece = registration_.groups.size() == 1 && piece.fileName == kImageFileName;
        if (!imagePiece) {
            struct stat info {};
            int error = groupFolder_ < 0                                                      ? groupFolderError_
                        : ::fstatat(groupFolder_, piece.fileName.c_str(), &info, 0) != 0 ? errno
                                                                                          : 0;
            if (error != 0)
                Problem("cannot examine the source file " + Shown(PiecePath(group, piece)) + ": " +
                        posix::ErrnoText(error));
            else if (!S_ISREG(info.st_mode))
                Problem("the source " + Shown(PiecePath(group, piece)) + " is not a regular file");
            else
                piece.source = SourceStamp{static_cast<uint64_t>(info.st_size), posix::MtimeNs(info)};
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
    inGroup_ = false;
    CloseGroupFolder();
}

void VirtualDvd::Close() {
    if (!Writing("Close"))
        return;
    if (inGroup_)
        Problem("Close called inside an unfinished group");
    inGroup_ = false;
    CloseGroupFolder();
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
    CloseGroupFolder();
    state_ = State::Void;
}

}  // namespace vekmedia
