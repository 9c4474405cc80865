/*
 * Converts between instants and the zoneless wall clocks that the SQL server uses, and reads the
 * server's date-time text. ParseSqlDateTime picks digits from fixed positions, checks their ranges
 * and passes the wall clock to FromWallClock. That uses calendar arithmetic for UTC and mktime,
 * through localInstant, for the local zone; ToWallClock goes the other way. The only state kept
 * between calls is one cached hour per thread, so no lock is needed.
 */
#include "base/model/mysql/sql_zone.h"

#include <charconv>
#include <ctime>
#include <utility>

namespace base::model {
namespace {

using namespace std::chrono;

// Reads exactly `width` digits at text[pos].
bool readDigits(std::string_view text, std::size_t pos, std::size_t width, std::int32_t& out) {
    // Signs and spaces are refused as well, and `out` is written only on success. Callers ask for
    // at most six digits, so the value cannot overflow.
    if (pos + width > text.size()) {
        return false;
    }
    std::int32_t v = 0;
    for (std::size_t i = pos; i < pos + width; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        v = v * 10 + (text[i] - '0');
    }
    out = v;
    return true;
}

// mktime of a wall clock in the local zone: the instant and the zone's offset then.
std::pair<std::time_t, long> localMktime(const WallClock& wall, std::int32_t minute,
                                         std::int32_t second) {
    std::tm local{};
    // std::tm counts years from 1900 and months from 0: March 2024 is stored as 124 and 2.
    local.tm_year = wall.year - 1900;
    local.tm_mon = wall.month - 1;
    local.tm_mday = wall.day;
    local.tm_hour = wall.hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // Lets mktime work out whether summer time applies; a fixed 0 would read summer dates as
    // standard time.
    local.tm_isdst = -1;
    const std::time_t raw = std::mktime(&local);
    // mktime fills in tm_gmtoff, so it can be read only after the call.
    return {raw, local.tm_gmtoff};
}

// The local instant of a wall clock. mktime looks at the zone file on every call (a stat of
// /etc/localtime), and a page of rows reads many date-times, so each thread keeps the hour of
// its last one: when the hour holds no change of offset (its first and last second lie 3599
// seconds apart with one offset), a time within it is that hour's start plus its minutes and
// seconds, which is what mktime would give.
std::pair<std::time_t, long> localInstant(const WallClock& wall) {
    struct Hour {
        // An hour of -1 matches no real hour, so the first call on a thread fills the cache.
        std::int32_t year = 0, month = 0, day = 0, hour = -1;
        std::time_t start = 0;
        long offset = 0;
        bool plain = false;  // no change of offset within the hour
    };
    thread_local Hour cached;
    const bool inHour =
        wall.minute >= 0 && wall.minute <= 59 && wall.second >= 0 && wall.second <= 59;
    // mktime carries values such as minute 75 into the next hour, where the cached offset might
    // not hold.
    if (!inHour) {
        return localMktime(wall, wall.minute, wall.second);
    }
    if (cached.year != wall.year || cached.month != wall.month || cached.day != wall.day ||
        cached.hour != wall.hour) {
        const auto [start, offset] = localMktime(wall, 0, 0);
        const auto [end, endOffset] = localMktime(wall, 59, 59);
        cached = Hour{wall.year,
                      wall.month,
                      wall.day,
                      wall.hour,
                      start,
                      offset,
                      start != -1 && end - start == 3599 && offset == endOffset};
    }
    if (!cached.plain) {
        return localMktime(wall, wall.minute, wall.second);
    }
    // For 10:05:07 this adds 5 * 60 + 7 = 307 seconds to the start of hour 10.
    return {cached.start + std::time_t{wall.minute} * 60 + wall.second, cached.offset};
}

}  // namespace

WallClock ToWallClock(const DateTime& t, SqlZone zone) {
    // Rounds down rather than toward zero, so the microseconds are never negative. A quarter
    // second before 1970 becomes second -1 plus 750000 microseconds.
    const auto secs = floor<seconds>(t.instant);
    const auto micros = static_cast<std::int32_t>((t.instant - secs).count());
    WallClock wall;
    wall.microsecond = micros;
    if (zone == SqlZone::Local) {
        std::time_t raw = static_cast<std::time_t>(secs.time_since_epoch().count());
        std::tm local{};
        localtime_r(&raw, &local);
        wall.year = local.tm_year + 1900;
        wall.month = local.tm_mon + 1;
        wall.day = local.tm_mday;
        wall.hour = local.tm_hour;
        wall.minute = local.tm_min;
        wall.second = local.tm_sec;
        return wall;
    }
    // Also rounds down: second -1 falls on 1969-12-31 with 23:59:59 as the time of day.
    const auto day = floor<days>(secs);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> tod{secs - day};
    wall.year = static_cast<int>(ymd.year());
    wall.month = static_cast<std::int32_t>(static_cast<unsigned>(ymd.month()));
    wall.day = static_cast<std::int32_t>(static_cast<unsigned>(ymd.day()));
    wall.hour = static_cast<std::int32_t>(tod.hours().count());
    wall.minute = static_cast<std::int32_t>(tod.minutes().count());
    wall.second = static_cast<std::int32_t>(tod.seconds().count());
    return wall;
}

DateTime FromWallClock(const WallClock& wall, SqlZone zone) {
    if (zone == SqlZone::Local) {
        const auto [raw, offset] = localInstant(wall);
        DateTime t;
        // mktime works in whole seconds, so the fraction is added afterwards.
        t.instant = sys_seconds(seconds(raw)) + microseconds(wall.microsecond);
        t.offsetSeconds = static_cast<std::int32_t>(offset);
        return t;
    }
    const sys_days day{year_month_day{year(wall.year), month(static_cast<unsigned>(wall.month)),
                                      std::chrono::day(static_cast<unsigned>(wall.day))}};
    DateTime t;
    t.instant = time_point_cast<microseconds>(day) + hours(wall.hour) + minutes(wall.minute) +
                seconds(wall.second) + microseconds(wall.microsecond);
    t.offsetSeconds = 0;
    return t;
}

bool ParseSqlDateTime(std::string_view text, SqlZone zone, std::optional<DateTime>& out) {
    WallClock wall;
    // The length test comes first because the tests after it index into the text. Whenever the
    // function returns false, `out` keeps its old value.
    if (text.size() < 10 || text[4] != '-' || text[7] != '-' ||
        !readDigits(text, 0, 4, wall.year) || !readDigits(text, 5, 2, wall.month) ||
        !readDigits(text, 8, 2, wall.day)) {
        return false;
    }
    if (text.size() > 10) {
        if (text.size() < 19 || (text[10] != ' ' && text[10] != 'T') || text[13] != ':' ||
            text[16] != ':' || !readDigits(text, 11, 2, wall.hour) ||
            !readDigits(text, 14, 2, wall.minute) || !readDigits(text, 17, 2, wall.second)) {
            return false;
        }
        if (text.size() > 19) {
            // Text ending in a bare dot has length 20, gives 0 digits and is refused.
            const std::size_t digits = text.size() - 20;
            if (text[19] != '.' || digits == 0 || digits > 6 ||
                !readDigits(text, 20, digits, wall.microsecond)) {
                return false;
            }
            // Scales the fraction to microseconds: ".25" is read as 25 with two digits, and four
            // more factors of ten make 250000.
            for (std::size_t i = digits; i < 6; ++i) {
                wall.microsecond *= 10;
            }
        }
    }
    // Must precede the range check, which would refuse month 0. The time part is ignored here,
    // while a date that is only partly zero, such as 2024-00-00, is refused below.
    if (wall.year == 0 && wall.month == 0 && wall.day == 0) {
        out.reset();
        return true;
    }
    // The time fields need only upper bounds, since readDigits cannot produce a negative number.
    if (wall.month < 1 || wall.month > 12 || wall.day < 1 || wall.day > 31 || wall.hour > 23 ||
        wall.minute > 59 || wall.second > 59) {
        return false;
    }
    out = FromWallClock(wall, zone);
    return true;
}

}  // namespace base::model
