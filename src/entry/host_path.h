#pragma once

#include "foundation/string.h"

// A host file or folder: the full path text (forward slashes) plus three tails
// of it that the builder needs again and again:
//   AfterDrive  the path without its drive        /discs/movie/VIDEO_TS/VTS_01_1.VOB
//   BelowRoot   the part below the source root    /VIDEO_TS/VTS_01_1.VOB
//   Leaf        the last component Extend added   VTS_01_1.VOB
// Each tail is kept as a start position in the text, so copies re-point their
// tails into their own text.
//
// A HostPath is a String (its full text) and can be passed wherever a String
// or a StringView is expected. Its text changes only through its constructors
// and assignment; the String operations that edit text are not reachable on a
// HostPath.
class HostPath : public String {
public:
    // The text "/", every tail showing all of it.
    HostPath();
    // drive + root + below + leaf, no separators added; null or empty parts
    // count as empty. The tails start after drive, after drive + root and
    // after drive + root + below.
    HostPath(const StringView& drive, const StringView& root, const StringView& below, const StringView& leaf);
    // Extend: parent + "/" + component (nothing appended when component is
    // empty). AfterDrive and BelowRoot stay where they were in parent; Leaf
    // starts at component, or at the end when it is empty.
    HostPath(const HostPath& parent, const StringView& component);
    static HostPath Extend(const HostPath& parent, const StringView& component);

    HostPath(const HostPath& other);
    HostPath& operator=(const HostPath& other);
    ~HostPath() override;

    StringView AfterDrive() const;
    StringView BelowRoot() const;
    StringView Leaf() const;

private:
    using String::Append;
    using String::AppendCharacters;
    using String::GrowBy;
    using String::Assign;
    using String::Replace;
    using String::ReplaceAll;
    using String::Reserve;
    using String::Truncate;

    StringView Tail(unsigned start) const;

    unsigned afterDrive_;
    unsigned belowRoot_;
    unsigned leaf_;
};
