#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/model/json/date_time.h"

namespace base::model {

// The zone in which the server's date-time values (which carry no zone) are read and written.
enum class SqlZone { Utc, Local };

// A server-side date-time: the wall clock without a zone.
struct WallClock {
    std::int32_t year = 0;
    std::int32_t month = 0;
    std::int32_t day = 0;
    std::int32_t hour = 0;
    std::int32_t minute = 0;
    std::int32_t second = 0;
    std::int32_t microsecond = 0;
};

// The wall clock of `t` in `zone`.
WallClock ToWallClock(const DateTime& t, SqlZone zone);
// The instant that `wall` shows in `zone`, with the zone's offset at that instant.
DateTime FromWallClock(const WallClock& wall, SqlZone zone);

// Reads the server's text of a DATETIME, TIMESTAMP or DATE value ("YYYY-MM-DD",
// "YYYY-MM-DD hh:mm:ss" with up to six fractional digits) as a wall clock in `zone`.
// Returns false when the text has another form. The zero date (0000-00-00 ...) gives an
// absent value.
bool ParseSqlDateTime(std::string_view text, SqlZone zone, std::optional<DateTime>& out);

}  // namespace base::model
