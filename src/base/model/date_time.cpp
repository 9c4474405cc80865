/*
 * Reads the system clock in microseconds and pairs it with the local zone offset in force at that
 * instant.
 */
#include "base/model/date_time.h"

#include <ctime>

namespace base::model {

DateTime DateTime::Now() {
    auto now = std::chrono::time_point_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now());
    std::time_t secs = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&secs, &local);
    // tm_gmtoff counts seconds east of UTC, so UTC+8 gives 28800.
    return DateTime{now, static_cast<std::int32_t>(local.tm_gmtoff)};
}

}  // namespace base::model
