#pragma once

#include <chrono>
#include <cstdint>

namespace base::model {

// An instant together with the zone offset of the wall clock it is shown in.
struct DateTime {
    std::chrono::sys_time<std::chrono::microseconds> instant{};
    std::int32_t offsetSeconds = 0;

    // The current time in the process's local zone.
    static DateTime Now();

    bool operator==(const DateTime&) const = default;
};

}  // namespace base::model
