#include <optional>
#include <string>
#include <utility>

#include "internal.h"
#include "media/disc_reader.h"
#include "media/export.h"
#include "media/media_error.h"
#include "media/output_lock.h"
#include "media/registration.h"
#include "platform/platform.h"

namespace vekudfs {

namespace {

// Holding the output folder's lock keeps a build from rewriting udfs.bin
// while it is being read. It is shared with other readers, so a mounted disc
// can be read too. A folder where no lock can be made (read-only, or missing,
// which the reading itself reports) cannot be built into either.
void LockForReading(const std::string& outputFolder, std::optional<vekmedia::OutputLock>& lock) {
    try {
        lock.emplace(outputFolder, vekmedia::OutputLock::Mode::Shared);
    } catch (const vekmedia::MediaError& error) {
        if (error.GetKind() == vekmedia::MediaError::Kind::Busy)
            throw;
    }
}

vekmedia::ExportOptions MediaOptions(const ExportOptions& options) {
    vekmedia::ExportOptions media;
    media.force = options.force;
    media.syncToDisk = options.syncToDisk;
    media.trustFolder = options.trustFolder;
    media.progress = options.progress;
    media.observe = options.observe;
    return media;
}

}  // namespace

struct DiscImage::Impl {
    explicit Impl(vekmedia::Registration registration) : reader(std::move(registration)) {}
    vekmedia::DiscReader reader;
};

DiscImage::DiscImage(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DiscImage::DiscImage(DiscImage&&) noexcept = default;
DiscImage& DiscImage::operator=(DiscImage&&) noexcept = default;
DiscImage::~DiscImage() = default;

DiscImage DiscImage::Open(const std::string& outputFolder, bool trustFolder) {
    return vekapi::Translated([&] {
        vekmedia::Registration registration = vekmedia::OpenRegistration(outputFolder, trustFolder);
        vekmedia::RequireUnchangedSources(registration);
        return DiscImage(std::make_unique<Impl>(std::move(registration)));
    });
}

uint64_t DiscImage::Size() const {
    return impl_->reader.SizeInBytes();
}

size_t DiscImage::Read(uint64_t offset, void* buffer, size_t length) const {
    return vekapi::Translated([&] { return impl_->reader.Read(offset, buffer, length); });
}

ExportResult ExportDisc(const std::string& outputFolder, const std::string& imagePath, const ExportOptions& options) {
    return vekapi::Translated([&] {
        std::optional<vekmedia::OutputLock> lock;
        LockForReading(outputFolder, lock);
        vekmedia::ExportOutputFolder(outputFolder, imagePath, MediaOptions(options));
        // Only the folder of a disc just read: a build killed while saving its
        // registration left its temporary file there.
        if (lock)
            vekmedia::RemoveStaleRegistrationTemporaries(outputFolder);
        ExportResult result;
        vekplatform::FileStatus info;
        if (vekplatform::Status(imagePath, info) == 0) {
            result.examined = true;
            result.stream = !info.IsRegular();
            result.bytes = info.size;
            result.storedBytes = info.storedBytes;
        }
        return result;
    });
}

void ExportDiscToStandardOutput(const std::string& outputFolder, const ExportOptions& options) {
    vekapi::Translated([&] {
        if (vekplatform::IsTerminal(vekplatform::StandardStream::Output))
            throw Error(Error::Kind::Failed,
                        "refusing to write the image to the terminal; redirect standard output to a file or a "
                        "pipe (vekudfs export OUTDIR - | ...), or give an image file name");
        std::optional<vekmedia::OutputLock> lock;
        LockForReading(outputFolder, lock);
        vekmedia::ExportOutputFolderToStream(outputFolder, vekplatform::HandleOf(vekplatform::StandardStream::Output),
                                             "standard output", MediaOptions(options));
        if (lock)
            vekmedia::RemoveStaleRegistrationTemporaries(outputFolder);
    });
}

}  // namespace vekudfs
