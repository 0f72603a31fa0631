#pragma once

#include "foundation/string.h"

class IFld;
class IMedia;

// What CreateMaker hands to Build: one maker per build, called once and then
// destroyed. Failures leave WriteImage as CDiskImageException.
class IDiskImageMaker {
public:
    virtual ~IDiskImageMaker() = default;
    virtual void WriteImage(IFld* layout, IMedia* media, const String& volumeSetName,
                            const String& volumeName) = 0;
};
