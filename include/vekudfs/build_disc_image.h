#pragma once

#include "vekudfs/export.h"

class IFld;
class IMedia;
class IDiskImageMaker;

// The generic build driver. Build resolves the locations, hands the layout to
// the maker that CreateMaker returns and reports any failure to the error
// queue; it knows nothing about UDF.
class VEKUDFS_API IBuildDiscImage {
public:
    IBuildDiscImage(const IBuildDiscImage& other);
    virtual ~IBuildDiscImage();
    IBuildDiscImage& operator=(const IBuildDiscImage& other);

    // Returns 0 when the image was made, -1 when a failure was submitted to
    // the error queue. A build that fails leaves media without a
    // registration: it opens a writer of the medium's virtual DVD and drops it
    // unclosed, which voids the one an earlier build made.
    //
    // Builds do not run concurrently: the locations of a build are settings
    // of the whole process. A Build called while another one runs in the
    // process (from another thread, or from a callback of the running one)
    // does nothing and returns -1 with queue code 1 and the text
    // "IBuildDiscImage::Build -- Another build is running in this process";
    // a null media is refused the same way, with "IBuildDiscImage::Build --
    // No media object given". Run builds one after the other.
    virtual int Build(IFld& layout, const char* outputLocation, IMedia* media,
                      const char* traceFileName);

    // Fixes the time of this builder's later builds, for builds that must
    // give the same bytes twice: the recording times and the volume set
    // identifier take secondsSince1970 in place of the clock, every time is
    // recorded in UTC, and a file time later than it is recorded as it.
    void SetFixedTime(long long secondsSince1970);
    // Back to the clock and local time (the default).
    void ClearFixedTime();

protected:
    IBuildDiscImage();
    // A new maker; the caller owns it.
    virtual IDiskImageMaker* CreateMaker() = 0;

private:
    bool hasFixedTime_ = false;
    long long fixedTime_ = 0;
};

// Builds a UDF 1.02 image of a laid-out DVD.
class VEKUDFS_API CBuildUdfImage : public IBuildDiscImage {
public:
    CBuildUdfImage();
    CBuildUdfImage(const CBuildUdfImage& other);
    ~CBuildUdfImage() override;
    CBuildUdfImage& operator=(const CBuildUdfImage& other);

    int Build(IFld& layout, const char* outputLocation, IMedia* media,
              const char* traceFileName) override;

protected:
    IDiskImageMaker* CreateMaker() override;
};
