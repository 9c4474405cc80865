#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "base/model/json/date_time.h"

namespace base::model {

// A value bound to a `?` placeholder: NULL, a signed or unsigned 64-bit integer, a double, a
// text (sent byte for byte) or a date-time (sent as the wall clock of the pool's zone).
using SqlValue =
    std::variant<std::nullptr_t, std::int64_t, std::uint64_t, double, std::string, DateTime>;

}  // namespace base::model
