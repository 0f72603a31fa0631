/*
 * Checks that HostPathForDisplay replaces backslashes one for one, keeping doubled ones doubled
 * and plain text unchanged.
 */
#include "internal.h"

#include <gtest/gtest.h>

namespace vekapi {

namespace {

TEST(HostPathForDisplayTest, TurnsEveryBackslashIntoASlash) {
    EXPECT_EQ(HostPathForDisplay("\\a\\b\\\\c"), "/a/b//c");
    EXPECT_EQ(HostPathForDisplay("plain"), "plain");
}

}  // namespace

}  // namespace vekapi
