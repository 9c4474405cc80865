/*
 * Converts between numbers and Go-style texts, with fault messages in the wording of Go's strconv.
 * The integer parsers delegate to the shared integer reader and turn its fault into a message. The
 * float parser first tries the names of infinity and NaN, then checks the grammar itself, and only
 * then lets the C library convert the text. Messages quote the input through QuoteText, which
 * escapes what printable refuses. The parsers write their out parameter on success only.
 */
#include "base/utils/number_text.h"

#include <locale.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "base/utils/integer_text.h"
#include "base/utils/utf8.h"

namespace base::utils {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// num is the input as the caller gave it, with its sign and underscores.
std::string numError(std::string_view func, std::string_view num, bool range) {
    std::string out = "strconv.";
    out.append(func).append(": parsing ").append(QuoteText(num)).append(": ");
    out.append(range ? "value out of range" : "invalid syntax");
    return out;
}

char lower(char c) { return static_cast<char>(c | 0x20); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Only s is folded, so prefix must be given in lower case.
std::size_t commonPrefixLenIgnoreCase(std::string_view s, std::string_view prefix) {
    std::size_t n = 0;
    while (n < s.size() && n < prefix.size() && lower(s[n]) == prefix[n]) {
        ++n;
    }
    return n;
}

// Inf, Infinity (optionally signed) and NaN: the value and the characters taken.
std::optional<std::pair<double, std::size_t>> special(std::string_view s) {
    if (s.empty()) {
        return std::nullopt;
    }
    double sign = 1;
    std::size_t nsign = 0;
    char c = s[0];
    if (c == '+' || c == '-') {
        sign = c == '-' ? -1 : 1;
        nsign = 1;
        s.remove_prefix(1);
        // After a sign only infinity is possible. Forcing i here makes +nan match nothing, and
        // wellFormedFloat then refuses it for having no digits.
        c = 'i';
    }
    if (c == 'i' || c == 'I') {
        std::size_t n = commonPrefixLenIgnoreCase(s, "infinity");
        // A partial match falls back to the three letters of inf. For infin the count is 3 while
        // the text has 5 characters, which ParseFloatText reports as a syntax fault.
        if (n > 3 && n < 8) {
            n = 3;
        }
        if (n == 3 || n == 8) {
            return std::pair{sign * std::numeric_limits<double>::infinity(), nsign + n};
        }
    } else if (c == 'n' || c == 'N') {
        if (commonPrefixLenIgnoreCase(s, "nan") == 3) {
            return std::pair{std::numeric_limits<double>::quiet_NaN(), std::size_t{3}};
        }
    }
    return std::nullopt;
}

// Whether the whole of s is a well-formed decimal or hexadecimal float text.
bool wellFormedFloat(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    bool underscores = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
        ++i;
    }
    bool hex = false;
    // Something must follow 0x; otherwise the 0 is read as a decimal digit and the x is left over,
    // which fails the final length test.
    if (i + 2 < n && s[i] == '0' && lower(s[i + 1]) == 'x') {
        hex = true;
        i += 2;
    }
    bool sawDot = false;
    bool sawDigits = false;
    for (; i < n; ++i) {
        char c = s[i];
        if (c == '_') {
            underscores = true;
        } else if (c == '.') {
            // A second point ends the mantissa and stays unread, so 1.2.3 is refused by the
            // comparison at the end.
            if (sawDot) {
                break;
            }
            sawDot = true;
        } else if (isDigit(c) || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
            sawDigits = true;
        } else {
            break;
        }
    }
    if (!sawDigits) {
        return false;
    }
    // In a hexadecimal mantissa e is a digit, so the exponent is marked by p there.
    if (i < n && lower(s[i]) == (hex ? 'p' : 'e')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) {
            ++i;
        }
        // The exponent must begin with a digit: 1e, 1e+ and 1e_5 are all refused.
        if (i >= n || !isDigit(s[i])) {
            return false;
        }
        for (; i < n && (isDigit(s[i]) || s[i] == '_'); ++i) {
            underscores = underscores || s[i] == '_';
        }
    } else if (hex) {
        return false;
    }
    // Both loops accept underscores anywhere and merely note them; their positions are judged
    // here, over sign, prefix and exponent together.
    if (underscores && !GoUnderscoresOk(s.substr(0, i))) {
        return false;
    }
    return i == n;
}

// strtod takes its decimal point from the current locale, so a fixed C locale keeps 1.5 readable
// whatever the process has set. It is created on first use and kept until the process ends.
locale_t cLocale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

// Characters shown as escapes: controls, format characters, separators other than the
// blank, private-use characters and noncharacters.
bool printable(char32_t r) {
    // Both ends belong to the range.
    struct Range {
        char32_t lo, hi;
    };
    static constexpr Range kUnprintable[] = {
        {0x80, 0xA0},       {0xAD, 0xAD},       {0x600, 0x605},      {0x61C, 0x61C},
        {0x6DD, 0x6DD},     {0x70F, 0x70F},     {0x890, 0x891},      {0x8E2, 0x8E2},
        {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},    {0x2028, 0x202F},
        {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},    {0xD800, 0xF8FF},
        {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},    {0x110BD, 0x110BD},
        {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},  {0x1D173, 0x1D17A},
        {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
    };
    // ASCII is settled here, which is why the table starts at 0x80.
    if (r < 0x80) {
        return r >= 0x20 && r < 0x7F;
    }
    // The mask ignores the plane and the lowest bit, so it catches the last two code points of
    // every plane, such as 0xFFFE and 0x1FFFF.
    if ((r & 0xFFFE) == 0xFFFE) {
        return false;
    }
    for (const auto& range : kUnprintable) {
        if (r >= range.lo && r <= range.hi) {
            return false;
        }
    }
    return true;
}

// Writes exactly the given number of digits, highest first and padded with zeros: 7 in four digits
// is 0007. Bits above them are dropped.
void appendHex(std::string& out, std::uint32_t v, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out.push_back(kHex[(v >> shift) & 0xF]);
    }
}

}  // namespace

std::optional<std::string> ParseUintText(std::string_view s, int bits, std::uint64_t& out) {
    // A leading sign is a syntax fault here, since the unsigned reader takes none.
    const auto r = ParseUnsignedText(s, IntegerSyntax::GoLiteral, bits);
    if (r.fault != IntegerFault::None) {
        return numError("ParseUint", s, r.fault == IntegerFault::Range);
    }
    out = r.value;
    return std::nullopt;
}

std::optional<std::string> ParseIntText(std::string_view s, int bits, std::int64_t& out) {
    const auto r = ParseSignedText(s, IntegerSyntax::GoLiteral, bits);
    // The nearest bound that comes with a Range fault is not passed on; out stays as it was.
    if (r.fault != IntegerFault::None) {
        return numError("ParseInt", s, r.fault == IntegerFault::Range);
    }
    out = r.value;
    return std::nullopt;
}

std::optional<std::string> ParseFloatText(std::string_view s, int bits, double& out) {
    if (auto sp = special(s)) {
        // Characters left over, as in nano, make the text a syntax fault.
        if (sp->second != s.size()) {
            return numError("ParseFloat", s, false);
        }
        out = sp->first;
        return std::nullopt;
    }
    // strtod skips leading white space and stops quietly at the first character it cannot use.
    // Checking the whole text beforehand is what allows the null end pointers below.
    if (!wellFormedFloat(s)) {
        return numError("ParseFloat", s, false);
    }
    // The C functions need a terminating null, which a string_view does not promise, and they do
    // not understand underscores.
    std::string clean;
    clean.reserve(s.size());
    for (char c : s) {
        if (c != '_') {
            clean.push_back(c);
        }
    }
    // Both conversions round correctly to their own width; underflow quietly gives zero or
    // a subnormal value, overflow gives an infinity.
    double value = bits == 32 ? static_cast<double>(strtof_l(clean.c_str(), nullptr, cLocale()))
                              : strtod_l(clean.c_str(), nullptr, cLocale());
    // Written infinities have already returned above, so an infinity here means overflow, as for
    // 3.5e38 in 32 bits or 1e309 in 64.
    if (std::isinf(value)) {
        return numError("ParseFloat", s, true);
    }
    out = value;
    return std::nullopt;
}

std::string FormatFloatText(double f) {
    // std::to_chars would spell these values its own way, as nan and inf.
    if (std::isnan(f)) {
        return "NaN";
    }
    if (std::isinf(f)) {
        return f > 0 ? "+Inf" : "-Inf";
    }
    // The longest fixed text of a double (the smallest subnormal) has some 330 characters.
    std::array<char, 512> buf;
    // Without a precision to_chars writes the shortest digits that read back the same, and the
    // fixed format rules out an exponent: 1e21 becomes a 1 with 21 zeros. It writes no terminator,
    // so res.ptr marks the end.
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), f, std::chars_format::fixed);
    return std::string(buf.data(), res.ptr);
}

std::string QuoteText(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        auto [r, width] = DecodeRune(s, i);
        // One byte is consumed at a time, so each bad byte gets its own escape and decoding
        // resumes right behind it.
        if (r == kInvalidRune) {
            out.append("\\x");
            appendHex(out, static_cast<unsigned char>(s[i]), 2);
            i += 1;
            continue;
        }
        // Both characters are printable, so they must be caught before that test; a bare quote
        // would look like the end of the text.
        if (r == '"' || r == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(r));
        } else if (printable(r)) {
            out.append(s.substr(i, width));
        } else {
            switch (r) {
                case '\a':
                    out.append("\\a");
                    break;
                case '\b':
                    out.append("\\b");
                    break;
                case '\f':
                    out.append("\\f");
                    break;
                case '\n':
                    out.append("\\n");
                    break;
                case '\r':
                    out.append("\\r");
                    break;
                case '\t':
                    out.append("\\t");
                    break;
                case '\v':
                    out.append("\\v");
                    break;
                default:
                    if (r < 0x20 || r == 0x7F) {
                        out.append("\\x");
                        appendHex(out, r, 2);
                    } else if (r < 0x10000) {
                        out.append("\\u");
                        appendHex(out, r, 4);
                    } else {
                        out.append("\\U");
                        appendHex(out, r, 8);
                    }
            }
        }
        i += width;
    }
    out.push_back('"');
    return out;
}

}  // namespace base::utils
