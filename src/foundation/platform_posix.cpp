#include "foundation/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

// fseeko/ftello take the position as off_t; on this platform it is 64-bit,
// which positions beyond 4 GiB need.
static_assert(sizeof(off_t) >= 8);

bool QueryHostFile(const char* path, HostFileStatus& status) {
    struct stat host;
    if (::stat(path, &host) != 0)
        return false;
    status.size = static_cast<uint64_t>(host.st_size);
    status.mode = static_cast<uint32_t>(host.st_mode);
    status.accessTime = host.st_atim.tv_sec;
    status.modificationTime = host.st_mtim.tv_sec;
    return true;
}

std::FILE* OpenHostFile(const char* path, const char* mode) {
    return std::fopen(path, mode);
}

// Unlike fopen's "wb", a file that is empty already is not truncated again.
// Three windows open "udfs.bin" one after the other, and ext4 takes the
// truncation of a file for a replacement of its contents: it writes the whole
// file out to disk when the file is closed, so every build would wait for its
// image to reach the disk. A symbolic link is not followed: the image is
// never written into what a link leads to.
std::FILE* OpenHostFileEmptied(const char* path) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return nullptr;
    struct stat status;
    std::FILE* stream = nullptr;
    if (::fstat(fd, &status) == 0 &&
        (!S_ISREG(status.st_mode) || status.st_size == 0 || ::ftruncate(fd, 0) == 0))
        stream = ::fdopen(fd, "wb");
    if (stream == nullptr) {
        ::close(fd);
        return nullptr;
    }
    return stream;
}

std::FILE* OpenHostTextFileForWriting(const char* path) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ELOOP) {
        fd = ::open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
        struct stat target;
        if (fd >= 0 && (::fstat(fd, &target) != 0 || S_ISREG(target.st_mode))) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0)
        return nullptr;
    std::FILE* stream = ::fdopen(fd, "w");
    if (stream == nullptr)
        ::close(fd);
    return stream;
}

bool IsHostStreamSeekable(std::FILE* stream) {
    return lseek(fileno(stream), 0, SEEK_CUR) >= 0;
}

bool IsHostStreamDiscarded(std::FILE* stream) {
    struct stat target;
    struct stat null;
    return fstat(fileno(stream), &target) == 0 && S_ISCHR(target.st_mode) && ::stat("/dev/null", &null) == 0 &&
           S_ISCHR(null.st_mode) && target.st_rdev == null.st_rdev;
}

bool SeekHostStream(std::FILE* stream, uint64_t position) {
    if (position > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
        return false;
    return fseeko(stream, static_cast<off_t>(position), SEEK_SET) == 0;
}

bool TellHostStream(std::FILE* stream, uint64_t& position) {
    const off_t at = ftello(stream);
    if (at < 0)
        return false;
    position = static_cast<uint64_t>(at);
    return true;
}

bool IsHostStreamDiskFile(std::FILE* stream) {
    struct stat status;
    return fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode);
}

bool WriteHostStreamAt(std::FILE* stream, const void* data, std::size_t count, uint64_t position) {
    const int fd = fileno(stream);
    const char* bytes = static_cast<const char*>(data);
    while (count > 0) {
        if (position > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
            return false;
        const ssize_t wrote = ::pwrite(fd, bytes, count, static_cast<off_t>(position));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        bytes += wrote;
        count -= static_cast<std::size_t>(wrote);
        position += static_cast<uint64_t>(wrote);
    }
    return true;
}

namespace {

// The C library converts every time under one lock of its zone, and a build
// converts two times of every file: when several threads converted, they
// spent a quarter of their time waiting for it. In a zone without summer
// time (UTC, as servers mostly run) each thread keeps the days (from midnight
// UTC) it converted in instead, when the offset and the calendar run straight
// through one (no change of offset, no leap second), and works out the times
// inside it itself. A zone with summer time, whose rules may change the
// offset and back within any span, is left to the library.
constexpr int64_t kZoneSpan = 86400;

int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b) < 0 ? 1 : 0);
}

// The calendar date of a count of days since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(int64_t days, std::tm& broken) {
    const int64_t z = days + 719468;
    const int64_t era = FloorDiv(z, 146097);
    const int64_t dayOfEra = z - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t shifted = (5 * dayOfYear + 2) / 153;  // March is 0
    const int64_t day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    const int64_t month = shifted < 10 ? shifted + 3 : shifted - 9;
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    broken.tm_year = static_cast<int>(year - 1900);
    broken.tm_mon = static_cast<int>(month - 1);
    broken.tm_mday = static_cast<int>(day);
    broken.tm_wday = static_cast<int>(days + 4 - FloorDiv(days + 4, 7) * 7);  // 1970-01-01 was a Thursday
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    static constexpr int kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    broken.tm_yday = kDaysBefore[month - 1] + static_cast<int>(day) - 1 + (leap && month > 2 ? 1 : 0);
}

// The local time of time taken as its offset says, without the library.
void BreakDown(int64_t time, long offsetSeconds, const std::tm& zone, std::tm& broken) {
    const int64_t local = time + offsetSeconds;
    const int64_t days = FloorDiv(local, 86400);
    const int64_t second = local - days * 86400;
    CivilFromDays(days, broken);
    broken.tm_hour = static_cast<int>(second / 3600);
    broken.tm_min = static_cast<int>(second / 60 % 60);
    broken.tm_sec = static_cast<int>(second % 60);
    broken.tm_isdst = zone.tm_isdst;
    broken.tm_gmtoff = offsetSeconds;
    broken.tm_zone = zone.tm_zone;
}

bool SameFields(const std::tm& a, const std::tm& b) {
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
           a.tm_min == b.tm_min && a.tm_sec == b.tm_sec && a.tm_wday == b.tm_wday && a.tm_yday == b.tm_yday &&
           a.tm_isdst == b.tm_isdst && a.tm_gmtoff == b.tm_gmtoff;
}

// The spans a thread converted in, each in the slot of its day number: a
// tree's times spread over many days, and the files of one folder (read in
// turn) are often days apart, so a thousand are kept. A span is checked at
// the second time met in it, so that a tree whose times are all spans apart
// costs no more conversions than before.
struct ZoneSpan {
    bool used = false;
    bool checked = false;   // the span's ends were converted
    bool straight = false;  // and agree: zone holds the offset for the whole span
    int64_t start = 0;
    std::tm zone{};
};

// About three years of days; 72 KiB for each thread that converts.
constexpr int64_t kKeptSpans = 1024;

struct ZoneSpans {
    std::string tz;  // TZ when the spans were kept ("\0" for none): a new zone forgets them
    std::vector<ZoneSpan> spans = std::vector<ZoneSpan>(static_cast<std::size_t>(kKeptSpans));
};

}  // namespace

bool HostLocalTime(std::time_t time, std::tm& local, long& offsetSeconds) {
    // Times far beyond any calendar go to the library alone, which refuses
    // them (no span's arithmetic overflows then).
    constexpr int64_t kFarthest = int64_t{1} << 56;
    if (static_cast<int64_t>(time) < -kFarthest || static_cast<int64_t>(time) > kFarthest) {
        if (localtime_r(&time, &local) == nullptr)
            return false;
        offsetSeconds = local.tm_gmtoff;
        return true;
    }
    thread_local ZoneSpans kept;
    const char* tz = std::getenv("TZ");
    const std::string_view zone = tz != nullptr ? std::string_view(tz) : std::string_view("\0", 1);
    if (zone != kept.tz) {
        std::fill(kept.spans.begin(), kept.spans.end(), ZoneSpan{});
        kept.tz.assign(zone);
    }
    const int64_t day = FloorDiv(static_cast<int64_t>(time), kZoneSpan);
    const int64_t start = day * kZoneSpan;
    ZoneSpan& slot = kept.spans[static_cast<std::size_t>(day - FloorDiv(day, kKeptSpans) * kKeptSpans)];
    ZoneSpan* span = slot.used && slot.start == start ? &slot : nullptr;
    if (span != nullptr && span->straight) {
        BreakDown(time, span->zone.tm_gmtoff, span->zone, local);
        offsetSeconds = local.tm_gmtoff;
        return true;
    }
    if (localtime_r(&time, &local) == nullptr)
        return false;
    offsetSeconds = local.tm_gmtoff;
    if (daylight != 0)
        return true;
    if (span == nullptr) {
        slot = ZoneSpan{};
        slot.used = true;
        slot.start = start;
        return true;
    }
    if (span->checked)
        return true;
    // The span is taken as straight when both of its ends and this time have
    // the offset, and the calendar of each is what the offset alone gives.
    span->checked = true;
    const std::time_t first = static_cast<std::time_t>(start);
    const std::time_t last = static_cast<std::time_t>(start + kZoneSpan - 1);
    std::tm atFirst{};
    std::tm atLast{};
    if (localtime_r(&first, &atFirst) == nullptr || localtime_r(&last, &atLast) == nullptr)
        return true;
    bool straight = true;
    for (const auto& [at, converted] :
         {std::pair{first, &atFirst}, std::pair{last, &atLast}, std::pair{time, &local}}) {
        std::tm expected{};
        BreakDown(static_cast<int64_t>(at), local.tm_gmtoff, local, expected);
        straight = straight && SameFields(expected, *converted);
    }
    if (straight) {
        span->straight = true;
        span->zone = local;
    }
    return true;
}

bool HostUtcTime(std::time_t time, std::tm& utc) {
    return gmtime_r(&time, &utc) != nullptr;
}

long HostStandardUtcOffset() {
    return -timezone;
}
