#pragma once

// The virtual DVD: receives the registration a build makes through
// CVirtualDvdWriter and keeps it.
//
// A registration in progress is void until Close; a writer destroyed without
// Close leaves it void. Group directories are made absolute against the
// current folder when they arrive. Each source file's size and modification
// time are taken, and the host is asked whether the file may be read, when
// the writer is closed (by a few threads for a large disc), or ahead of it
// (ExamineAhead); pieces named "udfs.bin" in the first group (the output
// folder) are the image file's own and get no stamp.
//
// The sink calls never raise (the library cannot pass on a foreign failure):
// what goes wrong on the way (a call out of order, a source that cannot be
// examined or read) is kept and reported by GetRegistration.

#include "media/registration.h"
#include "vekudfs/imedia.h"

#include <memory>
#include <string>
#include <vector>

namespace vekmedia {

class VirtualDvd : public CVirtualDvd, private IVirtualDvdSink {
public:
    VirtualDvd();
    VirtualDvd(const VirtualDvd&) = delete;
    VirtualDvd& operator=(const VirtualDvd&) = delete;
    ~VirtualDvd() override;

    enum class State {
        Empty,     // nothing registered yet
        Writing,   // a writer is open
        Complete,  // the last writer was closed
        Void,      // the last writer went away without Close
    };

    // Starts a new registration, dropping the previous one. One writer at a time.
    CVirtualDvdWriter OpenForWriting() override;

    State GetState() const { return state_; }

    // A folder whose files the build is about to register, in the order it
    // registers them. The names are not copied: they must stay as they are
    // until the writer is closed or abandoned.
    struct ExpectedFolder {
        std::string directory;  // absolute host path
        std::vector<const char*> files;
    };
    // Starts examining the expected files on threads of their own and returns
    // at once. Close then takes the stamp of every piece registered as
    // expected (same folder, same name, in order) and examines the others
    // itself, so a change to a file after its examination is caught later, as
    // one after Close is. Call it only once the builder has examined the files
    // itself: the stamps must show what the disc was built from.
    void ExamineAhead(std::vector<ExpectedFolder> folders) noexcept;

    // The complete registration, its disc size the end of the highest piece.
    // Throws MediaError (BadRegistration) when the state is not Complete or
    // anything went wrong while it was made, listing every problem.
    const Registration& GetRegistration() const;

private:
    void BeginDirectory(const char* directory) override;
    void AddFile(const char* name, unsigned firstSector, unsigned sectorCount, unsigned bytePosition) override;
    void FinishDirectory() override;
    void Close() override;
    void Abandon() override;

    void Problem(std::string text) noexcept;
    bool Writing(const char* call) noexcept;

    void ReleaseSpareRoom(Group& group) noexcept;
    // How many files the folder examined ahead holds when the group of
    // directory comes where the folders examined ahead say (its files are
    // then registered as expected), else 0.
    size_t ExpectedFiles(const std::string& directory) noexcept;
    // Stamps every source piece, each examined with fstatat and checked with
    // faccessat against its group's folder.
    void StampSources() noexcept;

    class AheadExamination;

    State state_ = State::Empty;
    bool inGroup_ = false;
    Registration registration_;
    std::vector<std::string> problems_;
    std::unique_ptr<AheadExamination> ahead_;
    // The folder examined ahead that the next group may be, in their order.
    size_t nextExpected_ = 0;
};

}  // namespace vekmedia
