#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace base::utils {

// Reads a duration written as Go writes it: an optional sign and one or more decimal numbers
// each with a unit (ns, us, µs, ms, s, m, h), as in 5s, 500ms, 1m30s or 1.5h; "0" alone is
// zero. Returns nullopt for any other text or a value beyond the 64-bit nanosecond range.
std::optional<std::chrono::nanoseconds> ParseGoDuration(std::string_view text);

}  // namespace base::utils
