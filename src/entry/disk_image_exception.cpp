/*
 * Carries a failure code and its message text from the point of failure to the handler; copying
 * duplicates both members.
 */
#include "entry/disk_image_exception.h"

CDiskImageException::CDiskImageException(int code, const StringView& text) : Code(code), Text(text) {}

CDiskImageException::CDiskImageException(const CDiskImageException& other)
    : Code(other.Code), Text(other.Text) {}

CDiskImageException& CDiskImageException::operator=(const CDiskImageException& other) {
    Code = other.Code;
    Text = other.Text;
    return *this;
}

CDiskImageException::~CDiskImageException() = default;
