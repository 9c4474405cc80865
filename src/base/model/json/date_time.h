#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base::model {

// An instant together with the zone offset of the wall clock it is shown in.
struct DateTime {
    std::chrono::sys_time<std::chrono::microseconds> instant{};
    std::int32_t offsetSeconds = 0;

    // The current time in the process's local zone.
    static DateTime Now();

    // Appends the RFC 3339 text in the wall clock of the offset: "Z" for offset 0, otherwise
    // ±hh:mm; fractional seconds only when not zero and without trailing zeros. Years outside
    // 0-9999 are written with as many digits as they need (and a '-' when negative).
    void AppendRfc3339(std::string& out) const;
    std::string Rfc3339() const;

    bool operator==(const DateTime&) const = default;
};

// Reads an RFC 3339 date-time "YYYY-MM-DDThh:mm:ss[.fraction](Z|+hh:mm|-hh:mm)" (T or a
// blank between date and time; a blank in place of the '+' too, as a query string's unescaped
// '+' arrives); fractions beyond microseconds are cut. nullopt for anything else.
std::optional<DateTime> ParseRfc3339(std::string_view text);

}  // namespace base::model
