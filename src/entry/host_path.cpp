#include "entry/host_path.h"

HostPath::HostPath() : String("/"), afterDrive_(0), belowRoot_(0), leaf_(0) {}

HostPath::HostPath(const StringView& drive, const StringView& root, const StringView& below,
                   const StringView& leaf)
    : String(drive) {
    afterDrive_ = Length();
    Append(root);
    belowRoot_ = Length();
    Append(below);
    leaf_ = Length();
    Append(leaf);
}

HostPath::HostPath(const HostPath& parent, const StringView& component)
    : afterDrive_(parent.afterDrive_), belowRoot_(parent.belowRoot_) {
    // Room for the whole path at once: a walk makes one of these per file.
    if (component.Length() != 0)
        Reserve(parent.Length() + 1 + component.Length());
    Assign(parent);
    if (component.Length() != 0) {
        Append(StringView("/"));
        leaf_ = Length();
        Append(component);
    } else {
        leaf_ = Length();
    }
}

HostPath HostPath::Extend(const HostPath& parent, const StringView& component) {
    return HostPath(parent, component);
}

HostPath::HostPath(const HostPath& other)
    : String(other), afterDrive_(other.afterDrive_), belowRoot_(other.belowRoot_), leaf_(other.leaf_) {}

HostPath& HostPath::operator=(const HostPath& other) {
    String::operator=(other);
    afterDrive_ = other.afterDrive_;
    belowRoot_ = other.belowRoot_;
    leaf_ = other.leaf_;
    return *this;
}

HostPath::~HostPath() = default;

StringView HostPath::Tail(unsigned start) const {
    // Through a String reference the text can still be replaced; a tail then
    // never starts beyond the end of the new text.
    return StringView(CStr() + (start < Length() ? start : Length()));
}

StringView HostPath::AfterDrive() const {
    return Tail(afterDrive_);
}

StringView HostPath::BelowRoot() const {
    return Tail(belowRoot_);
}

StringView HostPath::Leaf() const {
    return Tail(leaf_);
}
