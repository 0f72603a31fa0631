#include "foundation/platform.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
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

#if !defined(_WIN32)
// Each thread works out the times of the days it converted in last itself:
// every field must be what the C library gives, inside a day, across a change of
// offset, before 1970, around a leap second, and after the zone changes.
TEST(HostLocalTimeTest, GivesTheLibrarysCalendarInEveryZone) {
    const char* saved = getenv("TZ");
    const std::string kept = saved != nullptr ? saved : "";
    std::vector<std::string> zones = {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "NZST-12NZDT,M9.5.0,M4.1.0/3",
                                      "<+0530>-5:30", "<-0330>3:30<-0230>,M3.2.0,M11.1.0",
                                      // an hour of summer time, from 02:00 to 03:00 UTC on 10 April
                                      "AAA0BBB,J100/2,J100/4"};
    for (const char* named : {"America/St_Johns", "Australia/Lord_Howe", "right/UTC", "Asia/Kathmandu", "UTC"})
        if (access((std::string("/usr/share/zoneinfo/") + named).c_str(), R_OK) == 0)
            zones.push_back(named);
    const int64_t bases[] = {
        0,           -1,          -2208988800,  // 1900
        1774746000,  // 2026-03-29 01:00 UTC, when central Europe moves to summer time
        1792890000,  // 2026-10-25 01:00 UTC, when it moves back
        1483228799,  // the end of 2016, a leap second later in the right/ zones
        1483228826,  // the same in their count of seconds
        2147483647,  4102444800,  // 2100
        1790000123,  int64_t{1} << 56,  -(int64_t{1} << 56),  // the ends of the spans worked out
        // 512 days before that and 512 after: two days of different offsets kept in the same place
        504901800 - 512 * 86400, 504901800 + 512 * 86400,
        1775779200,  // 2026-04-10 00:00 UTC: times of standard time that day first,
        1775786400,  // then the hour of summer time above at 02:00
        504901800,   // 1986-01-01 00:00 in Kathmandu, which moved from +05:30 to +05:45 then
        int64_t{1} << 60,  // beyond the library's calendar: refused by both
    };
    const int64_t steps[] = {0,     1,  59, 1799, 3599, 3600, 7200, 14399, 14400, 43200, 86399, 86400,
                             -1, -3600, -14400, -14401, -43200, -86400, -86401};
    for (const std::string& zone : zones) {
        SCOPED_TRACE(zone);
        setenv("TZ", zone.c_str(), 1);
        tzset();
        for (int64_t base : bases) {
            for (int round = 0; round < 2; ++round) {
                for (int64_t step : steps) {
                    const std::time_t time = static_cast<std::time_t>(base + step);
                    SCOPED_TRACE(std::to_string(static_cast<long long>(time)));
                    std::tm expected{};
                    std::tm local{};
                    long offset = 0;
                    const bool converted = localtime_r(&time, &expected) != nullptr;
                    ASSERT_EQ(HostLocalTime(time, local, offset), converted);
                    if (!converted)
                        continue;
                    EXPECT_EQ(offset, expected.tm_gmtoff);
                    EXPECT_EQ(local.tm_year, expected.tm_year);
                    EXPECT_EQ(local.tm_mon, expected.tm_mon);
                    EXPECT_EQ(local.tm_mday, expected.tm_mday);
                    EXPECT_EQ(local.tm_hour, expected.tm_hour);
                    EXPECT_EQ(local.tm_min, expected.tm_min);
                    EXPECT_EQ(local.tm_sec, expected.tm_sec);
                    EXPECT_EQ(local.tm_wday, expected.tm_wday);
                    EXPECT_EQ(local.tm_yday, expected.tm_yday);
                    EXPECT_EQ(local.tm_isdst, expected.tm_isdst);
                }
            }
        }
    }
    if (saved != nullptr)
        setenv("TZ", kept.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
#endif
