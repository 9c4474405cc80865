#pragma once

#include <cstdint>
#include <string_view>

namespace base::utils {

// How an integer text may be written. Every form is ASCII with no blanks around it.
enum class IntegerSyntax {
    // Decimal digits after an optional sign.
    Decimal,
    // As Go writes integer literals: an optional sign, then 0b/0B (binary), 0o/0O or a leading
    // 0 (octal), 0x/0X (hexadecimal) or decimal digits; "_" only between digits or right after
    // a prefix. As Go's strconv does, an overflow is reported where it is read, even when a bad
    // character follows.
    GoLiteral,
    // As YAML's core schema: 0x (hexadecimal) or 0o (octal) with no sign, or decimal digits
    // after an optional sign.
    YamlLiteral,
};

enum class IntegerFault { None, Syntax, Range };

// The value of one hexadecimal digit (0-9, a-f, A-F); -1 for any other character.
constexpr int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A parsed integer: the value; the nearest limit for a Range fault, 0 for a Syntax fault.
template <class T>
struct ParsedInteger {
    T value = 0;
    IntegerFault fault = IntegerFault::None;
};

// Whether the underscores of a Go number literal (sign and base prefix included) stand only
// between digits or right after a base prefix.
bool GoUnderscoresOk(std::string_view s);

// s as a signed integer of bits (8..64) bits.
ParsedInteger<std::int64_t> ParseSignedText(std::string_view s, IntegerSyntax syntax,
                                            int bits = 64);
// s, which has no sign, as an unsigned integer of bits (8..64) bits.
ParsedInteger<std::uint64_t> ParseUnsignedText(std::string_view s, IntegerSyntax syntax,
                                               int bits = 64);

}  // namespace base::utils
