#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "layout/layout.h"
#include "media/virtual_dvd.h"
#include "vekudfs/ifld.h"

namespace vekmedia {

// The layout as the image builder reads it, with one thing added: the builder
// reports the first position back only once it has examined every source
// file (see IFld::SetStartLsn), so the virtual DVD starts stamping them then,
// on threads of its own, while the builder goes on to write the image.
// Without it the stamps are taken when the registration is closed, after the
// image is written. The layout takes each position first, the examination
// starts after the first. folders are the layout's (Layout::Folders), kept
// as they are until the build is over. sourceStatus, when given, answers
// GetSourceStatus: each file as the session found it before the build (the
// folder walk's or its own examination), which the builder records without
// examining the file again; the stamps taken ahead tell whether a file
// changed since.
class ExamineAheadLayout : public IFld {
public:
    using SourceStatusOf = std::function<bool(unsigned long element, SourceStatus& status)>;

    ExamineAheadLayout(veklayout::Layout& layout, VirtualDvd& dvd, const std::vector<veklayout::Layout::Folder>& folders,
                       SourceStatusOf sourceStatus = {})
        : layout_(layout), dvd_(dvd), folders_(folders), sourceStatus_(std::move(sourceStatus)) {}

    unsigned long GetNumElem() override { return layout_.GetNumElem(); }
    unsigned long GetNumDataBlock() override { return layout_.GetNumDataBlock(); }
    unsigned long GetDataBlockIndex(int dataBlock) override { return layout_.GetDataBlockIndex(dataBlock); }
    unsigned long GetRootDir() override { return layout_.GetRootDir(); }
    unsigned long GetFirstElemInDir(unsigned long element) override { return layout_.GetFirstElemInDir(element); }
    unsigned long GetNextSiblingElem(unsigned long element) override { return layout_.GetNextSiblingElem(element); }
    bool GetSrcPath(unsigned long element, const char** text) override { return layout_.GetSrcPath(element, text); }
    bool GetName(unsigned long element, const char** name) override { return layout_.GetName(element, name); }
    bool GetVolName(const char** text) override { return layout_.GetVolName(text); }
    bool GetVolSetName(const char** text) override { return layout_.GetVolSetName(text); }
    bool GetSize(unsigned long element, uint64_t& size) override { return layout_.GetSize(element, size); }
    bool GetLayer(unsigned long element, unsigned int& layer) override { return layout_.GetLayer(element, layer); }
    bool IsEmpty(unsigned long element) override { return layout_.IsEmpty(element); }
    bool IsDirectory(unsigned long element) override { return layout_.IsDirectory(element); }
    bool IsFile(unsigned long element) override { return layout_.IsFile(element); }
    bool IsPlaceHolder(unsigned long element) override { return layout_.IsPlaceHolder(element); }
    bool IsFileSys(unsigned long element) override { return layout_.IsFileSys(element); }
    bool SetStartLsn(unsigned long element, unsigned long sector) override;
    bool SetBlockSize(unsigned long element, unsigned long blocks) override {
        return layout_.SetBlockSize(element, blocks);
    }
    bool GetSourceStatus(unsigned long element, SourceStatus& status) override {
        return sourceStatus_ && sourceStatus_(element, status);
    }

private:
    veklayout::Layout& layout_;
    VirtualDvd& dvd_;
    const std::vector<veklayout::Layout::Folder>& folders_;
    SourceStatusOf sourceStatus_;
    bool started_ = false;
};

}  // namespace vekmedia
