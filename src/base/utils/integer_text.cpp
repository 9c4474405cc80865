/*
 * Parses integer texts of three syntaxes through one digit loop. Both public parsers go through
 * readMagnitude, which takes the radix prefix off, accumulates digits against a limit and judges
 * Go underscores once the loop is done. ParseSignedText removes the sign beforehand and narrows
 * the unsigned magnitude to the signed range afterwards.
 */
#include "base/utils/integer_text.h"

#include <limits>

namespace base::utils {
namespace {

// A result in a-z can come only from an ASCII letter; other characters may change too, so compare
// it with letters only.
char lower(char c) { return static_cast<char>(c | 0x20); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool GoUnderscoresOk(std::string_view s) {
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        s.remove_prefix(1);
    }
    char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
    std::size_t i = 0;
    bool hex = false;
    // The prefix counts as a digit, so 0x_1 passes, while _1 fails because nothing precedes its
    // underscore.
    if (s.size() >= 2 && s[0] == '0' &&
        (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
        i = 2;
        saw = '0';
        hex = lower(s[1]) == 'x';
    }
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (isDigit(c) || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
            saw = '0';
            continue;
        }
        if (c == '_') {
            if (saw != '0') {
                return false;
            }
            saw = '_';
            continue;
        }
        if (saw == '_') {
            return false;
        }
        saw = '!';
    }
    return saw != '_';
}

namespace {

// The radix that s's prefix names under syntax, with the prefix removed from s.
unsigned takeRadix(std::string_view& s, IntegerSyntax syntax, bool signed_) {
    // A letter prefix needs something after it: 0x alone is read as octal, and its x then fails as
    // a digit beyond the radix.
    if (syntax == IntegerSyntax::GoLiteral && !s.empty() && s[0] == '0') {
        const char p = s.size() >= 3 ? lower(s[1]) : '\0';
        const unsigned radix = p == 'b' ? 2 : p == 'x' ? 16 : 8;
        s.remove_prefix(p == 'b' || p == 'o' || p == 'x' ? 2 : 1);
        return radix;
    }
    // After a sign the text stays decimal, so +0x10 fails at its x.
    if (syntax == IntegerSyntax::YamlLiteral && !signed_) {
        if (s.starts_with("0x")) {
            s.remove_prefix(2);
            return 16;
        }
        if (s.starts_with("0o")) {
            s.remove_prefix(2);
            return 8;
        }
    }
    return 10;
}

// The magnitude written by s (no sign), at most limit.
ParsedInteger<std::uint64_t> readMagnitude(std::string_view s, IntegerSyntax syntax, bool signed_,
                                           std::uint64_t limit) {
    // takeRadix shortens s, but the underscore check needs the prefix.
    const std::string_view whole = s;
    if (s.empty()) {
        return {0, IntegerFault::Syntax};
    }
    const unsigned radix = takeRadix(s, syntax, signed_);
    const bool go = syntax == IntegerSyntax::GoLiteral;
    if (s.empty() && !(go && radix == 8)) {
        return {0, IntegerFault::Syntax};  // a prefix alone; Go's "0" is octal zero
    }
    bool underscores = false;
    bool overflow = false;
    std::uint64_t n = 0;
    for (const char c : s) {
        unsigned d = 0;
        if (c == '_' && go) {
            underscores = true;
            continue;
        } else if (isDigit(c)) {
            d = static_cast<unsigned>(c - '0');
        } else if (radix > 10 || go) {
            if (lower(c) < 'a' || lower(c) > 'z') {
                return {0, IntegerFault::Syntax};
            }
            d = static_cast<unsigned>(lower(c) - 'a' + 10);
        } else {
            return {0, IntegerFault::Syntax};
        }
        if (d >= radix) {
            return {0, IntegerFault::Syntax};
        }
        // Dividing avoids a product that could wrap. With limit 255 and radix 10, n = 25 accepts d
        // = 5, as (255 - 5) / 10 is 25, but not d = 6, which gives 24.
        if (overflow || n > (limit - d) / radix) {
            // The other syntaxes read on, so a bad character after the overflow still makes the
            // fault Syntax.
            if (go) {
                return {limit, IntegerFault::Range};
            }
            overflow = true;
            continue;
        }
        n = n * radix + d;
    }
    if (underscores && !GoUnderscoresOk(whole)) {
        return {0, IntegerFault::Syntax};
    }
    if (overflow) {
        return {limit, IntegerFault::Range};
    }
    return {n, IntegerFault::None};
}

// Shifting a 64-bit value by 64 is undefined, hence the separate case.
std::uint64_t unsignedMax(int bits) {
    return bits >= 64 ? std::numeric_limits<std::uint64_t>::max() : (std::uint64_t{1} << bits) - 1;
}

}  // namespace

ParsedInteger<std::uint64_t> ParseUnsignedText(std::string_view s, IntegerSyntax syntax, int bits) {
    return readMagnitude(s, syntax, false, unsignedMax(bits));
}

ParsedInteger<std::int64_t> ParseSignedText(std::string_view s, IntegerSyntax syntax, int bits) {
    bool negative = false;
    bool sign = !s.empty() && (s[0] == '+' || s[0] == '-');
    if (sign) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    const ParsedInteger<std::uint64_t> m = readMagnitude(s, syntax, sign, unsignedMax(bits));
    if (m.fault == IntegerFault::Syntax) {
        return {0, IntegerFault::Syntax};
    }
    // For 8 bits the unsigned limit lets 200 through, and the cutoff of 128 catches it: 127 and
    // -128 fit, 128 and -129 do not.
    const std::uint64_t cutoff = std::uint64_t{1} << (bits - 1);
    if (m.fault == IntegerFault::Range || (!negative && m.value >= cutoff) ||
        (negative && m.value > cutoff)) {
        return {negative ? static_cast<std::int64_t>(std::uint64_t{0} - cutoff)
                         : static_cast<std::int64_t>(cutoff - 1),
                IntegerFault::Range};
    }
    // Negating as unsigned is defined even for the lowest value, whose magnitude has no signed
    // counterpart.
    return {negative ? static_cast<std::int64_t>(std::uint64_t{0} - m.value)
                     : static_cast<std::int64_t>(m.value),
            IntegerFault::None};
}

}  // namespace base::utils
