#include "entry/run_maker.h"

#include <memory>

#include "entry/disk_image_exception.h"
#include "entry/disk_image_maker.h"
#include "errorq/error_queue.h"
#include "layout/ifld.h"

namespace {

// Code of a maker that could not be made: outside 0 to 7, so it reaches the
// queue as code 1 without a text.
constexpr int noMakerCode = -1;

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

void Report(const CDiskImageException& raised) {
    CDiskImageException reported(raised);
    // Host paths travel with forward slashes; the host reads backslashes.
    reported.Text.ReplaceAll("/", "\\", false);
    const QueueSubmission submission = ForFailureCode(reported.Code);
    CErrorQueue::SubmitError(submission.code, CError::Error,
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
