#pragma once

#include <cstdint>
#include <string_view>

namespace base::utils {

// A decimal path parameter with an optional sign: 0 when the text is not one, the nearest
// bound of the signed 64-bit range when it lies beyond it.
std::int64_t ParseIdParam(std::string_view text);

}  // namespace base::utils
