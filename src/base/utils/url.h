#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base::utils {

// Percent-decodes text; with plusAsBlank a "+" becomes a blank (query strings).
// An invalid escape ("%zz", a lone "%") is kept as written.
std::string UrlDecode(std::string_view text, bool plusAsBlank);

// The first value of name in a raw query string, decoded; nullopt when absent.
std::optional<std::string> QueryValue(std::string_view rawQuery, std::string_view name);

}  // namespace base::utils
