#include "base/utils/id_param.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace base::utils {

std::int64_t ParseIdParam(std::string_view text) {
    const bool negative = text.starts_with('-');
    if (negative || text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return 0;
    }
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    std::uint64_t magnitude = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    const bool huge = parsed.ec == std::errc::result_out_of_range;
    const auto limit = static_cast<std::uint64_t>(kMax);
    if (negative) {
        // Magnitudes from 2^63 up all end at kMin, which is -2^63 itself.
        return huge || magnitude > limit ? kMin : -static_cast<std::int64_t>(magnitude);
    }
    return huge || magnitude > limit ? kMax : static_cast<std::int64_t>(magnitude);
}

}  // namespace base::utils
