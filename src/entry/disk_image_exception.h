#pragma once

#include "foundation/string.h"

// The one failure type of the library. Raised where a failure is detected and
// caught only by IBuildDiscImage::Build, which reports it to the error queue.
//   0 a source file or folder cannot be examined       (queue code 10)
//   1 a source file outgrew the blocks reserved for it  (11)
//   2 an image file cannot be created/positioned/written/flushed/closed (13)
//   3 the image runs out of room                        (14)
//   4 the volume or volume set name is too long         (15)
//   5 the layout breaks the rules the walk relies on    (47)
//   6 no room reserved for the file-system structures   (56)
//   7 the file-system structures outgrow their room     (55)
class CDiskImageException {
public:
    CDiskImageException(int code, const StringView& text);
    CDiskImageException(const CDiskImageException& other);
    CDiskImageException& operator=(const CDiskImageException& other);
    virtual ~CDiskImageException();

    int Code;
    String Text;
};
