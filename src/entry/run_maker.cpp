#include "entry/run_maker.h"

#include <memory>

#include "entry/disk_image_exception.h"
#include "entry/disk_image_maker.h"
#include "vekudfs/disc_rules.h"
#include "vekudfs/error_queue.h"
#include "vekudfs/ifld.h"

namespace {

// Code of a maker that could not be made: outside 0 to 7, so it reaches the
// queue as code 1 without a text.
constexpr int noMakerCode = -1;

struct QueueSubmission {
    vekudfs::QueueCode code;
    bool withText;
};

QueueSubmission ForFailureCode(int code) {
    using vekudfs::QueueCode;
    switch (code) {
    case 0: return {QueueCode::SourceUnreadable, true};
    case 1: return {QueueCode::SourceGrown, true};
    case 2: return {QueueCode::ImageFileFailed, true};
    case 3: return {QueueCode::OutOfRoom, true};
    case 4: return {QueueCode::NameTooLong, true};
    case 5: return {QueueCode::LayoutBroken, true};
    case 6: return {QueueCode::NoFileSystemRoom, true};
    case 7: return {QueueCode::FileSystemTooSmall, true};
    default: return {QueueCode::BuildFailed, false};
    }
}

void Report(const CDiskImageException& raised) {
    CDiskImageException reported(raised);
    // Host paths travel with forward slashes; the host reads backslashes.
    reported.Text.ReplaceAll("/", "\\", false);
    const QueueSubmission submission = ForFailureCode(reported.Code);
    CErrorQueue::SubmitError(vekudfs::QueueCodeNumber(submission.code), CError::Error,
                             submission.withText ? reported.Text.CStr() : nullptr);
}

}  // namespace

int RunMaker(IDiskImageMaker* created, IFld& layout, IMedia* media) {
    std::unique_ptr<IDiskImageMaker> maker(created);
    try {
        // A layout that does not set an out-pointer leaves it null: an empty text.
        const char* volumeText = nullptr;
        layout.GetVolName(&volumeText);
        const String volumeName(volumeText);
        const char* volumeSetText = nullptr;
        layout.GetVolSetName(&volumeSetText);
        const String volumeSetName(volumeSetText);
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
