#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base::utils {

// Number texts as the decoder reads and writes them. The parsers return nullopt on success,
// otherwise the parser's description of the fault, e.g.
//   strconv.ParseInt: parsing "12a": invalid syntax
//   strconv.ParseFloat: parsing "3.5e38": value out of range

// An optional sign, then 0b/0B (binary), 0o/0O or a leading 0 (octal), 0x/0X (hexadecimal)
// or decimal digits; "_" only between digits or right after a prefix. The value must fit in
// a signed integer of bits (8..64) bits.
std::optional<std::string> ParseIntText(std::string_view s, int bits, std::int64_t& out);

// As ParseIntText without a sign, for an unsigned integer of bits bits.
std::optional<std::string> ParseUintText(std::string_view s, int bits, std::uint64_t& out);

// Decimal (optional point and e exponent) or hexadecimal (0x mantissa, p exponent required)
// with an optional sign and "_" between digits, or Inf, Infinity, NaN in any letter case.
// Rounded to a float of bits (32 or 64) bits; a finite text beyond its range is refused.
std::optional<std::string> ParseFloatText(std::string_view s, int bits, double& out);

// The shortest decimal that reads back as f, without exponent; "NaN", "+Inf", "-Inf".
std::string FormatFloatText(double f);

// The text in double quotes with \", \\, control characters, invalid UTF-8 bytes and other
// unprintable characters escaped.
std::string QuoteText(std::string_view s);

}  // namespace base::utils
