/*
 * Lists an anchor's tag and its two sequence extents as trace text, each a nested record under its
 * label.
 */
#include "trace/dump_lines.h"

template <>
String& DescriptorDump<AnchorVolumeDescriptorPointer>::Dump(String& out, const String& indent) const {
    const AnchorVolumeDescriptorPointer& anchor = *record_;
    // Heading and end take no indent; only the nested records receive it.
    AppendHeading(out, "Anchor Volume Descriptor Pointer");
    AppendNested(out, indent, "descTag:", anchor.descriptorTag);
    AppendNested(out, indent, "mainVolDescSeqExt:", anchor.mainVolumeDescriptorSequenceExtent);
    AppendNested(out, indent, "reserveVolDescSeqExt:", anchor.reserveVolumeDescriptorSequenceExtent);
    AppendEnd(out);
    return out;
}
