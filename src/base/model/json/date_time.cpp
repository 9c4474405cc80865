/*
 * Converts between RFC 3339 text and DateTime, which holds a UTC instant in microseconds and a
 * zone offset in seconds. Parsing checks the wall-clock fields, turns the date into a day count
 * and subtracts the offset; formatting adds the offset back and splits the sum into date and time
 * of day. Equal instants can print differently, because the offset is kept along with the instant.
 * The text is not always reproduced exactly: ".500+00:00" comes back as ".5Z".
 */
#include "base/model/json/date_time.h"

#include <algorithm>
#include <charconv>
#include <ctime>

namespace base::model {
namespace {

constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

// Rounds down where plain division rounds toward zero: for a = -1 and b = 86400 it gives -1, not
// 0. The remainder a - q * b is then never negative for a positive b, which times before 1970
// need.
constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Proleptic Gregorian date of a day count since 1970-01-01 (H. Hinnant's days_from_civil
// inverse), in 64 bits so that every instant the type can hold converts.
constexpr CivilDate civilFromDays(std::int64_t z) {
    // Moves day 0 to 0000-03-01. With years that start in March the leap day comes last, so month
    // lengths follow one formula. Day 0 of 1970 becomes 719468: era 4, year 369 of the era, day
    // 306 of that year, which is 1 January 1970.
    z += 719468;
    // An era is 400 years or 146097 days; the adjustment for negative z rounds down, so doe stays
    // within 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close a March-based year, so they belong to the next calendar year.
    return {static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Decimal digits of v, left-padded with zeros to width; a negative v gets a leading '-'.
void appendPadded(std::string& out, std::int64_t v, int width) {
    // Negating in unsigned arithmetic also works for the smallest int64, whose positive value does
    // not fit in the signed type. The sign is not counted in width: -5 at width 4 gives "-0005".
    std::uint64_t u = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    if (v < 0) {
        out += '-';
    }
    char buf[24];
    auto end = std::to_chars(buf, buf + sizeof buf, u).ptr;
    for (auto len = end - buf; len < width; ++len) {
        out += '0';
    }
    out.append(buf, end);
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Expects a month and day already checked by the caller. January and February count toward the
    // previous year, matching civilFromDays: 2000-03-01 starts era 5 and gives 5 * 146097 - 719468
    // = 11017.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leapYear(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

}  // namespace

// Accepts only a complete timestamp and returns nullopt for a malformed field, an impossible date
// or trailing text. The date separator may be T, t or a blank.
std::optional<DateTime> ParseRfc3339(std::string_view s) {
    // Reads exactly n digits at a position and fails on a sign, a blank or the end of the text.
    auto digits = [&](std::size_t at, std::size_t n, std::int64_t& out) {
        if (at + n > s.size()) {
            return false;
        }
        out = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (s[i] < '0' || s[i] > '9') {
                return false;
            }
            out = out * 10 + (s[i] - '0');
        }
        return true;
    };
    std::int64_t year, month, day, hour, minute, second;
    // The size test must come before the direct indexing; 20 characters is the shortest form, as
    // in "1970-01-01T00:00:00Z", and it also makes s[19] below valid.
    if (!digits(0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(5, 2, month) ||
        s[7] != '-' || !digits(8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
        !digits(11, 2, hour) || s[13] != ':' || !digits(14, 2, minute) || s[16] != ':' ||
        !digits(17, 2, second)) {
        return std::nullopt;
    }
    static constexpr unsigned kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month range is tested first because the month then indexes the table. 29 February passes
    // only in leap years: 2000 does, 1900 does not.
    if (month < 1 || month > 12 || day < 1 ||
        day > kMonthDays[month - 1] + (month == 2 && leapYear(year) ? 1 : 0) || hour > 23 ||
        minute > 59 || second > 60) {
        return std::nullopt;
    }
    std::size_t i = 19;
    std::int64_t micros = 0;
    if (s[i] == '.') {
        std::size_t n = 0;
        for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++n) {
            // Digits after the sixth are counted but dropped, so ".1234567" gives 123456
            // microseconds without rounding.
            if (n < 6) {
                micros = micros * 10 + (s[i] - '0');
            }
        }
        if (n == 0) {
            return std::nullopt;
        }
        // Scales a short fraction up to microseconds: ".5" is read as 5 and becomes 500000.
        for (; n < 6; ++n) {
            micros *= 10;
        }
    }
    std::int64_t offset = 0;
    if (i < s.size() && (s[i] == 'Z' || s[i] == 'z') && i + 1 == s.size()) {
        offset = 0;
    } else if (i < s.size() && (s[i] == '+' || s[i] == '-' || s[i] == ' ')) {
        std::int64_t oh, om;
        // The offset must be exactly six characters and end the text; this length test also keeps
        // s[i + 3] in range. A blank in the sign's place counts as plus.
        if (i + 6 != s.size() || !digits(i + 1, 2, oh) || s[i + 3] != ':' ||
            !digits(i + 4, 2, om) || oh > 23 || om > 59) {
            return std::nullopt;
        }
        // "-05:30" gives -(5 * 60 + 30) * 60 = -19800 seconds.
        offset = (oh * 60 + om) * 60 * (s[i] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    // A leap second is taken as the last second of its minute.
    const std::int64_t wall =
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) *
            kSecondsPerDay +
        hour * 3600 + minute * 60 + std::min<std::int64_t>(second, 59);
    DateTime t;
    // The offset is taken off to reach UTC, so 08:00+08:00 is midnight UTC. The fraction is added
    // even before 1970: 1969-12-31T23:59:59.5Z is -1000000 + 500000 = -500000.
    t.instant = std::chrono::sys_time<std::chrono::microseconds>(
        std::chrono::microseconds((wall - offset) * kMicrosPerSecond + micros));
    t.offsetSeconds = static_cast<std::int32_t>(offset);
    return t;
}

DateTime DateTime::Now() {
    auto now =
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    std::time_t secs = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    // tm_gmtoff is the local zone's offset at this very moment, daylight saving included, so it
    // can differ between calls.
    localtime_r(&secs, &local);
    return DateTime{now, static_cast<std::int32_t>(local.tm_gmtoff)};
}

// Appends to out without clearing it.
void DateTime::AppendRfc3339(std::string& out) const {
    const std::int64_t micros = instant.time_since_epoch().count();
    const std::int64_t utcSeconds = floorDiv(micros, kMicrosPerSecond);
    // Lies within 0 to 999999 thanks to floorDiv: -500000 microseconds split into second -1 and
    // fraction 500000.
    const std::int64_t fraction = micros - utcSeconds * kMicrosPerSecond;
    const std::int64_t wallSeconds = utcSeconds + offsetSeconds;
    const std::int64_t days = floorDiv(wallSeconds, kSecondsPerDay);
    const std::int64_t secondOfDay = wallSeconds - days * kSecondsPerDay;
    const CivilDate date = civilFromDays(days);

    appendPadded(out, date.year, 4);
    out += '-';
    appendPadded(out, date.month, 2);
    out += '-';
    appendPadded(out, date.day, 2);
    out += 'T';
    appendPadded(out, secondOfDay / 3600, 2);
    out += ':';
    appendPadded(out, secondOfDay / 60 % 60, 2);
    out += ':';
    appendPadded(out, secondOfDay % 60, 2);
    if (fraction != 0) {
        char digits[6];
        std::int64_t rest = fraction;
        // Filling from the right keeps the leading zeros: 50 microseconds become "000050", which
        // prints as ".00005".
        for (int i = 5; i >= 0; --i) {
            digits[i] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        }
        int len = 6;
        // The loop needs no lower bound, since a nonzero fraction has at least one nonzero digit.
        while (digits[len - 1] == '0') {
            --len;
        }
        out += '.';
        out.append(digits, len);
    }
    if (offsetSeconds == 0) {
        out += 'Z';
        return;
    }
    // Whole minutes of the offset, truncated; seconds of an offset are not shown.
    std::int64_t zoneMinutes = offsetSeconds / 60;
    // The sign is written first so that the division and remainder below work on a positive
    // number: -19800 seconds are -330 minutes and print as "-05:30".
    if (zoneMinutes < 0) {
        out += '-';
        zoneMinutes = -zoneMinutes;
    } else {
        out += '+';
    }
    appendPadded(out, zoneMinutes / 60, 2);
    out += ':';
    appendPadded(out, zoneMinutes % 60, 2);
}

std::string DateTime::Rfc3339() const {
    std::string out;
    AppendRfc3339(out);
    return out;
}

}  // namespace base::model
