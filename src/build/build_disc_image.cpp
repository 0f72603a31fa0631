/*
 * Turns the caller's paths into process-wide settings, runs one maker over the layout and reduces
 * the outcome to 0 or -1. Build stores the source root, output location, trace name and fixed time
 * before it calls CreateMaker, because WriteImage receives none of them as arguments. A
 * CDiskImageException raised in the try block passes through Report and ForFailureCode to the
 * error queue.
 */
#include "vekudfs/build_disc_image.h"

#include "build/build_settings.h"
#include "build/disk_image_exception.h"
#include "build/disk_image_maker.h"
#include "build/host_path.h"
#include "errorq/error_queue.h"
#include "layout/ifld.h"

#include <memory>

namespace {

// Code of a maker that could not be made: outside 0 to 7, so it reaches the
// queue as code 1 without a text.
constexpr int noMakerCode = -1;

// Each pass removes one backslash and adds none, so the search runs out and the loop ends.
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

// Maps an exception's code to the queue's numbering: 5, for example, is submitted as 47 with its
// text. A code outside 0 to 7 keeps its text back.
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

// Works on a copy because the caught exception is const. The copy also owns the characters handed
// to SubmitError, so it has to outlive that call.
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

IBuildDiscImage::IBuildDiscImage(const IBuildDiscImage& other)
    : hasFixedTime_(other.hasFixedTime_), fixedTime_(other.fixedTime_) {}

IBuildDiscImage::~IBuildDiscImage() = default;

IBuildDiscImage& IBuildDiscImage::operator=(const IBuildDiscImage& other) {
    hasFixedTime_ = other.hasFixedTime_;
    fixedTime_ = other.fixedTime_;
    return *this;
}

// The flag, not the value, says that a time is set, so 0 is a usable fixed time.
void IBuildDiscImage::SetFixedTime(long long secondsSince1970) {
    hasFixedTime_ = true;
    fixedTime_ = secondsSince1970;
}

void IBuildDiscImage::ClearFixedTime() {
    hasFixedTime_ = false;
    fixedTime_ = 0;
}

int IBuildDiscImage::Build(IFld& layout, const char* outputLocation, IMedia* media, const char* traceFileName) {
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
    // "D:\discs\movie" has its colon at 1, giving the drive "D:" and the remainder "\discs\movie",
    // later "/discs/movie". Without a colon the drive stays empty and the whole path is the
    // remainder.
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

    // An empty output goes below the source root: "D:/discs/movie" gives "D:/discs/movie/_vek".
    // Otherwise a colon as second character marks a drive, so "E:/out" splits into "E:" and
    // "/out"; anything else is stored without a drive.
    if (output.Length() == 0)
        settings->SetOutputLocation(HostPath::Extend(sourceRoot, "_vek"));
    else if (output.Length() >= 2 && output.CStr()[1] == ':')
        settings->SetOutputLocation(
            HostPath(output.Substring(0, 2), StringView(output.CStr() + 2), StringView(), StringView()));
    else
        settings->SetOutputLocation(HostPath(StringView(), output, StringView(), StringView()));
    settings->SetTraceFileName(trace);
    // Written even when no time is set, since the settings object would otherwise keep the time of
    // an earlier build.
    settings->SetFixedTime(hasFixedTime_ ? std::optional<int64_t>(fixedTime_) : std::nullopt);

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
        // Thrown inside the try block so that a missing maker reaches Report and -1 by the same
        // route as a failed write.
        if (!maker)
            throw CDiskImageException(noMakerCode, StringView());
        maker->WriteImage(&layout, media, volumeSetName, volumeName);
        maker.reset();
    } catch (const CDiskImageException& raised) {
        Report(raised);
        maker.reset();
        return -1;
    }
    return 0;
}
