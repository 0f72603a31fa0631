#include <optional>
#include <string>

#include "internal.h"
#include "media/media_error.h"
#include "media/output_lock.h"
#include "verify/disc_verify.h"

namespace vekudfs {

VerifyReport VerifyDisc(const std::string& outputFolder, const VerifyOptions& options) {
    return vekapi::Translated([&] {
        // As for an export: the shared lock keeps a build from rewriting the
        // disc while it is read, and a mounted disc can still be checked.
        std::optional<vekmedia::OutputLock> lock;
        try {
            lock.emplace(outputFolder, vekmedia::OutputLock::Mode::Shared);
        } catch (const vekmedia::MediaError& error) {
            if (error.GetKind() == vekmedia::MediaError::Kind::Busy)
                throw;
        }
        vekverify::VerifyOptions verifyOptions;
        verifyOptions.progress = options.progress;
        const vekverify::VerifyReport found = vekverify::VerifyOutputFolder(outputFolder, verifyOptions);
        VerifyReport report;
        report.files = found.files;
        report.folders = found.folders;
        report.bytes = found.bytes;
        report.dvdVideo = found.dvdVideo;
        report.videoFiles = found.videoFiles;
        report.titleSets = found.titleSets;
        report.videoBytes = found.videoBytes;
        report.dvdReadSkipped = found.dvdReadSkipped;
        report.videoReader = found.videoReader;
        for (const vekverify::VerifyProblem& problem : found.problems)
            report.problems.push_back({problem.path, problem.what});
        return report;
    });
}

}  // namespace vekudfs
