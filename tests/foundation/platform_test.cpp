#include "foundation/platform.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cstdio>
#include <functional>
#include <vector>

namespace {

// The maker leaves out the listing only where the host throws it away: a
// file, a pipe (a listing file or "--listing -" arrives through one) and any
// other character device still get every line. On Windows the host cannot
// tell the null device from the console, so every stream is written.
TEST(HostStreamDiscardedTest, OnlyTheNullDeviceDiscards) {
    struct Case {
        const char* what;
        std::function<std::FILE*()> open;
        bool discarded;
    };
    std::vector<Case> cases = {{"a file", [] { return std::tmpfile(); }, false}};
#if defined(_WIN32)
    cases.push_back({"the null device", [] { return std::fopen("NUL", "w"); }, false});
#else
    int pipeEnds[2] = {-1, -1};
    ASSERT_EQ(pipe(pipeEnds), 0);
    cases.push_back({"the null device", [] { return std::fopen("/dev/null", "w"); }, true});
    cases.push_back({"a pipe", [&] { return fdopen(pipeEnds[1], "w"); }, false});
    cases.push_back({"another character device", [] { return std::fopen("/dev/zero", "w"); }, false});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::FILE* stream = c.open();
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(IsHostStreamDiscarded(stream), c.discarded);
        std::fclose(stream);
    }
#if !defined(_WIN32)
    close(pipeEnds[0]);
#endif
}

}  // namespace
