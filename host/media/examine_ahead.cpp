#include "media/examine_ahead.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace vekmedia {

using veklayout::Layout;

bool ExamineAheadLayout::SetStartLsn(unsigned long element, unsigned long sector) {
    const bool taken = layout_.SetStartLsn(element, sector);
    if (!started_) {
        started_ = true;
        try {
            // The files the builder registers in each folder, in its order.
            std::vector<VirtualDvd::ExpectedFolder> expected;
            for (const Layout::Folder& folder : folders_) {
                if (folder.files.empty())
                    continue;
                VirtualDvd::ExpectedFolder files{folder.hostPath, {}};
                files.files.reserve(folder.files.size());
                for (unsigned long file : folder.files)
                    files.files.push_back(layout_.Name(file).c_str());
                expected.push_back(std::move(files));
            }
            dvd_.ExamineAhead(std::move(expected));
        } catch (const std::exception&) {
            // Without memory for the list the stamps are taken at the close.
        }
    }
    return taken;
}

}  // namespace vekmedia
