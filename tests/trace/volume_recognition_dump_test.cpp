#include <gtest/gtest.h>

#include "trace/dump_text.h"
#include "udf/volume_recognition.h"

namespace {

// The three descriptors share one layout; the heading follows the Standard
// Identifier. Each dump ends with an empty line.
TEST(VolumeRecognitionDump, HeadingFollowsTheStandardIdentifier) {
    struct Case {
        const char* identifier;
        const char* expected;
    };
    const Case cases[] = {
        {kBeginningExtendedAreaIdentifier,
         "{Beginning Extended Area}\nstructType: 0\nstdIdent: BEA01\nstructVersion: 1\n\n"},
        {kNsrIdentifier, "{NSR}\nstructType: 0\nstdIdent: NSR02\nstructVersion: 1\n\n"},
        {kTerminatingExtendedAreaIdentifier,
         "{Terminating Extended Area}\nstructType: 0\nstdIdent: TEA01\nstructVersion: 1\n\n"},
    };
    for (const Case& c : cases) {
        VolumeStructureDescriptor descriptor;
        BuildVolumeStructureDescriptor(descriptor, c.identifier);
        EXPECT_EQ(DumpText(descriptor), c.expected) << c.identifier;
    }
}

// The identifier has five bytes and no terminator: the version byte right
// after it must not show.
TEST(VolumeRecognitionDump, IdentifierStopsAfterFiveBytes) {
    VolumeStructureDescriptor descriptor;
    BuildVolumeStructureDescriptor(descriptor, kNsrIdentifier);
    descriptor.structureType = 255;
    descriptor.structureVersion = 'X';
    EXPECT_EQ(DumpText(descriptor), "{NSR}\nstructType: 255\nstdIdent: NSR02\nstructVersion: 88\n\n");
}

}  // namespace
