#include <cstring>

#include "trace/dump_lines.h"

namespace {

// The three descriptors of the volume recognition sequence share one layout;
// the Standard Identifier tells them apart (ECMA-167 2/9.2, 3/9.1).
const char* HeadingOf(const VolumeStructureDescriptor& descriptor) {
    struct Kind {
        const char* identifier;
        const char* heading;
    };
    static constexpr Kind kinds[] = {
        {kBeginningExtendedAreaIdentifier, "Beginning Extended Area"},
        {kNsrIdentifier, "NSR"},
        {kTerminatingExtendedAreaIdentifier, "Terminating Extended Area"},
    };
    for (const Kind& kind : kinds) {
        if (std::memcmp(descriptor.standardIdentifier, kind.identifier, sizeof(descriptor.standardIdentifier)) == 0)
            return kind.heading;
    }
    return "Volume Structure Descriptor";
}

}  // namespace

template <>
String& DescriptorDump<VolumeStructureDescriptor>::Dump(String& out, const String& indent) const {
    const VolumeStructureDescriptor& descriptor = *record_;
    AppendHeading(out, HeadingOf(descriptor));
    AppendNumber(out, indent, "structType: ", descriptor.structureType);
    AppendField(out, indent, "stdIdent: ",
                FixedText(descriptor.standardIdentifier, sizeof(descriptor.standardIdentifier)));
    AppendNumber(out, indent, "structVersion: ", descriptor.structureVersion);
    AppendEnd(out);
    return out;
}
