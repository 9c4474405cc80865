#include "base/model/mysql/sql_zone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

namespace {

using base::model::FromWallClock;
using base::model::SqlZone;
using base::model::WallClock;

// Sets TZ for the scope and puts the old value back.
class ScopedZone {
  public:
    explicit ScopedZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            old_ = old;
            had_ = true;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedZone() {
        if (had_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    std::string old_;
    bool had_ = false;
};

// Every seventh minute of the days on which the zone changes its offset, read as local wall
// clocks, gives what mktime gives (instant and offset), in gaps and overlaps too.
TEST(SqlZoneTest, LocalWallClockMatchesMktimeAcrossOffsetChanges) {
    struct Case {
        const char* zone;
        int year, month, day;
    };
    constexpr Case kCases[] = {
        {"Europe/Berlin", 2026, 3, 29},
        {"Europe/Berlin", 2026, 10, 25},
        {"Australia/Lord_Howe", 2026, 4, 5},   // half an hour back
        {"Australia/Lord_Howe", 2026, 10, 4},  // half an hour forward
        {"UTC", 2026, 6, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.month) + "/" +
                     std::to_string(c.day));
        ScopedZone zone(c.zone);
        // A thread of its own, so that nothing it remembers outlives the zone.
        std::thread([&] {
            for (int hour = 0; hour < 24; ++hour) {
                for (int minute = 0; minute < 60; minute += 7) {
                    for (int second : {0, 31, 59}) {
                        WallClock wall{c.year, c.month, c.day, hour, minute, second, 250};
                        std::tm tm{};
                        tm.tm_year = c.year - 1900;
                        tm.tm_mon = c.month - 1;
                        tm.tm_mday = c.day;
                        tm.tm_hour = hour;
                        tm.tm_min = minute;
                        tm.tm_sec = second;
                        tm.tm_isdst = -1;
                        const std::time_t want = std::mktime(&tm);
                        const auto got = FromWallClock(wall, SqlZone::Local);
                        ASSERT_EQ(std::chrono::floor<std::chrono::seconds>(got.instant)
                                      .time_since_epoch()
                                      .count(),
                                  want)
                            << hour << ":" << minute << ":" << second;
                        ASSERT_EQ(got.offsetSeconds, tm.tm_gmtoff)
                            << hour << ":" << minute << ":" << second;
                    }
                }
            }
        }).join();
    }
}

}  // namespace
