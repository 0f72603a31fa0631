/*
 * Plugs the UDF maker into the common build sequence: Build forwards to IBuildDiscImage::Build,
 * which calls CreateMaker and owns the returned object, destroying it before the build returns.
 */
#include "maker/udf_image_maker.h"
#include "vekudfs/build_disc_image.h"

CBuildUdfImage::CBuildUdfImage() = default;

CBuildUdfImage::CBuildUdfImage(const CBuildUdfImage& other) : IBuildDiscImage(other) {}

CBuildUdfImage::~CBuildUdfImage() = default;

CBuildUdfImage& CBuildUdfImage::operator=(const CBuildUdfImage& other) {
    IBuildDiscImage::operator=(other);
    return *this;
}

int CBuildUdfImage::Build(IFld& layout, const char* outputLocation, IMedia* media, const char* traceFileName) {
    return IBuildDiscImage::Build(layout, outputLocation, media, traceFileName);
}

IDiskImageMaker* CBuildUdfImage::CreateMaker() {
    return new CUDFImageMaker();
}
