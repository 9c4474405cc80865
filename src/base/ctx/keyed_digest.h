#pragma once

#include <string>
#include <string_view>

namespace base::ctx {

// HMAC-SHA-256 of data under key: the 32 raw bytes.
std::string HmacSha256(std::string_view key, std::string_view data);

// bytes as lower-case hexadecimal, two digits a byte.
std::string LowerHex(std::string_view bytes);

}  // namespace base::ctx
