#include "vekudfs/build_disc_image.h"

#include <atomic>

#include "entry/build_settings.h"
#include "entry/disk_image_maker.h"
#include "entry/host_path.h"
#include "entry/run_maker.h"
#include "vekudfs/disc_rules.h"
#include "vekudfs/error_queue.h"
#include "vekudfs/ifld.h"
#include "vekudfs/imedia.h"

namespace {

void BackslashesToSlashes(String& text) {
    int hit;
    while ((hit = text.Find("\\", false)) >= 0)
        text.Replace(static_cast<unsigned>(hit), 1, StringView("/"));
}

// A layout that does not set an out-pointer leaves it null: an empty text.
String CopyText(const char* text) {
    return String(text);
}

// Queue code of a build refused before it starts; the text says why.
constexpr unsigned refusedCode = vekudfs::QueueCodeNumber(vekudfs::QueueCode::BuildFailed);

// Set while a build runs. The settings are one object for the whole process,
// written by Build and read by the maker without a lock, so a second build at
// the same time would write its locations under the first one's maker.
std::atomic<bool> buildRunning{false};

class RunningBuild {
public:
    RunningBuild() : entered_(!buildRunning.exchange(true)) {}
    RunningBuild(const RunningBuild&) = delete;
    RunningBuild& operator=(const RunningBuild&) = delete;
    ~RunningBuild() {
        if (entered_)
            buildRunning.store(false);
    }
    bool Entered() const { return entered_; }

private:
    bool entered_;
};

// A build that fails leaves the medium without a registration: a writer
// opened and dropped unclosed voids the one an earlier build made, which
// would otherwise still describe an image this build has begun to overwrite.
void VoidRegistration(IMedia& media) noexcept {
    try {
        CVirtualDvdWriter abandoned = media.GetVirtualDvd().OpenForWriting();
    } catch (...) {
        // A medium that cannot open a writer holds nothing this build could void.
    }
}

class VoidUnlessFinished {
public:
    explicit VoidUnlessFinished(IMedia& media) : media_(media) {}
    VoidUnlessFinished(const VoidUnlessFinished&) = delete;
    VoidUnlessFinished& operator=(const VoidUnlessFinished&) = delete;
    ~VoidUnlessFinished() {
        if (!finished_)
            VoidRegistration(media_);
    }
    void Finished() { finished_ = true; }

private:
    IMedia& media_;
    bool finished_ = false;
};

}  // namespace

IBuildDiscImage::IBuildDiscImage() = default;

IBuildDiscImage::IBuildDiscImage(const IBuildDiscImage& other)
    : hasFixedTime_(other.hasFixedTime_), fixedTime_(other.fixedTime_) {}

IBuildDiscImage::~IBuildDiscImage() = default;

IBuildDiscImage& IBuildDiscImage::operator=(const IBuildDiscImage& other) {
    hasFixedTime_ = other.hasFixedTime_;
    fixedTime_ = other.fixedTime_;
    return *this;
}

void IBuildDiscImage::SetFixedTime(long long secondsSince1970) {
    hasFixedTime_ = true;
    fixedTime_ = secondsSince1970;
}

void IBuildDiscImage::ClearFixedTime() {
    hasFixedTime_ = false;
    fixedTime_ = 0;
}

int IBuildDiscImage::Build(IFld& layout, const char* outputLocation, IMedia* media, const char* traceFileName) {
    // Refused before anything is touched: neither the settings nor a medium
    // change.
    if (media == nullptr) {
        CErrorQueue::SubmitError(refusedCode, CError::Error, "IBuildDiscImage::Build -- No media object given");
        return -1;
    }
    const RunningBuild running;
    if (!running.Entered()) {
        CErrorQueue::SubmitError(refusedCode, CError::Error,
                                 "IBuildDiscImage::Build -- Another build is running in this process");
        return -1;
    }
    VoidUnlessFinished voided(*media);

    String output(outputLocation);
    BackslashesToSlashes(output);
    const StringView trace(traceFileName);
    BuildSettings* settings = BuildSettings::Instance();

    // The root directory's host folder is the source path of element 1. Only
    // the part after the drive has its separators turned.
    const char* sourceText = nullptr;
    layout.GetSrcPath(1, &sourceText);
    String sourcePath = CopyText(sourceText);
    String drive;
    String remainder;
    const int colon = sourcePath.Length() != 0 ? sourcePath.Find(":", false) : -1;
    if (colon >= 0) {
        drive = sourcePath.Substring(0, colon + 1);
        remainder = StringView(sourcePath.CStr() + colon + 1);
    } else {
        remainder = sourcePath;
    }
    BackslashesToSlashes(remainder);
    const HostPath sourceRoot(drive, remainder, StringView(), StringView());
    settings->SetSourceRoot(sourceRoot);

    if (output.Length() == 0)
        settings->SetOutputLocation(HostPath::Extend(sourceRoot, "_vek"));
    else if (output.Length() >= 2 && output.CStr()[1] == ':')
        settings->SetOutputLocation(
            HostPath(output.Substring(0, 2), StringView(output.CStr() + 2), StringView(), StringView()));
    else
        settings->SetOutputLocation(HostPath(StringView(), output, StringView(), StringView()));
    settings->SetTraceFileName(trace);
    settings->SetFixedTime(hasFixedTime_ ? std::optional<int64_t>(fixedTime_) : std::nullopt);

    const int result = RunMaker(CreateMaker(), layout, media);
    if (result == 0)
        voided.Finished();
    return result;
}
