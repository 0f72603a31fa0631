#include "vekudfs/build_disc_image.h"

#include "build/build_settings.h"
#include "build/host_path.h"
#include "build/run_maker.h"
#include "layout/ifld.h"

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

}  // namespace

IBuildDiscImage::IBuildDiscImage() = default;

IBuildDiscImage::IBuildDiscImage(const IBuildDiscImage&) {}

IBuildDiscImage::~IBuildDiscImage() = default;

IBuildDiscImage& IBuildDiscImage::operator=(const IBuildDiscImage&) {
    return *this;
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

    return RunMaker(CreateMaker(), layout, media);
}
