#include "vekudfs/build_disc_image.h"

#include "build/build_settings.h"
#include "build/disk_image_exception.h"
#include "build/disk_image_maker.h"
#include "build/host_path.h"
#include "errorq/error_queue.h"
#include "layout/ifld.h"
#include "media/imedia.h"

#include <atomic>
#include <memory>

namespace {

// Code of a maker that could not be made: outside 0 to 7, so it reaches the
// queue as code 1 without a text.
constexpr int noMakerCode = -1;

void BackslashesToSlashes(String& text) {
    int hit;
    while ((hit = text.Find("\\", false)) >= 0)
        text.Replace(static_cast<unsigned>(hit), 1, StringView("/"));
}

// A layout that does not set an out-pointer leaves it null: an empty text.
String CopyText(const char* text) {
    return String(text);
}

struct QueueSubmission {
    unsigned code;
    bool withText;
};

QueueSubmission ForFailureCode(int code) {
    switch (code) {
    case 0: return {10, true};
    case 1: return {11, true};
    case 2: return {13, true};
    case 3: return {14, true};
    case 4: return {15, true};
    case 5: return {47, true};
    case 6: return {56, true};
    case 7: return {55, true};
    default: return {1, false};
    }
}

// Queue code of a build refused before it starts; the text says why.
constexpr unsigned refusedCode = 1;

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

void Report(const CDiskImageException& raised) {
    CDiskImageException reported(raised);
    // Host paths travel with forward slashes; the host reads backslashes.
    reported.Text.ReplaceAll("/", "\\", false);
    const QueueSubmission submission = ForFailureCode(reported.Code);
    CErrorQueue::SubmitError(submission.code, CError::Error,
                             submission.withText ? reported.Text.CStr() : nullptr);
}

}  // namespace

IBuildDiscImage::IBuildDiscImage() = default;

IBuildDiscImage::IBuildDiscImage(const IBuildDiscImage&) {}

IBuildDiscImage::~IBuildDiscImage() = default;

IBuildDiscImage& IBuildDiscImage::operator=(const IBuildDiscImage&) {
    return *this;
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

    // Destroyed exactly once: after WriteImage returns, or after the failure
    // has been reported.
    std::unique_ptr<IDiskImageMaker> maker(CreateMaker());
    try {
        const char* volumeText = nullptr;
        layout.GetVolName(&volumeText);
        const String volumeName = CopyText(volumeText);
        const char* volumeSetText = nullptr;
        layout.GetVolSetName(&volumeSetText);
        const String volumeSetName = CopyText(volumeSetText);
        if (!maker)
            throw CDiskImageException(noMakerCode, StringView());
        maker->WriteImage(&layout, media, volumeSetName, volumeName);
        maker.reset();
        voided.Finished();
    } catch (const CDiskImageException& raised) {
        Report(raised);
        maker.reset();
        return -1;
    }
    return 0;
}
