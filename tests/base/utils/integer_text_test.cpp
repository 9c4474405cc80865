/*
 * Checks the integer parsers that take a syntax and a bit width and return a value together with a
 * fault. The same text can be valid in one syntax and refused, or read differently, in another.
 */
#include "base/utils/integer_text.h"

#include <gtest/gtest.h>

#include <string_view>

namespace base::utils {
namespace {

TEST(IntegerText, EachSyntaxReadsItsOwnForms) {
    using enum IntegerSyntax;
    using enum IntegerFault;
    struct Case {
        std::string_view text;
        IntegerSyntax syntax;
        int bits;
        // Set on faults too: the nearest bound for Range and 0 for Syntax.
        std::int64_t value;
        IntegerFault fault;
    };
    constexpr std::int64_t kMax = INT64_MAX;
    constexpr std::int64_t kMin = INT64_MIN;
    // "017" shows the difference best: YamlLiteral reads it as decimal 17, GoLiteral as octal,
    // 1*8+7 = 15. In the 8-bit case "1000x" the fourth digit already overflows, so the x is never
    // reached.
    const Case kCases[] = {
        {"42", Decimal, 64, 42, None},
        {"+42", Decimal, 64, 42, None},
        {"-9223372036854775808", Decimal, 64, kMin, None},
        {"9223372036854775808", Decimal, 64, kMax, Range},
        {"-99999999999999999999", Decimal, 64, kMin, Range},
        // A decimal text is refused as a whole before its size counts.
        {"99999999999999999999x", Decimal, 64, 0, Syntax},
        {"0x10", Decimal, 64, 0, Syntax},
        {"", Decimal, 64, 0, Syntax},
        {"-", Decimal, 64, 0, Syntax},
        {"0x1F", YamlLiteral, 64, 31, None},
        {"0o17", YamlLiteral, 64, 15, None},
        {"-0x10", YamlLiteral, 64, 0, Syntax},
        {"0x", YamlLiteral, 64, 0, Syntax},
        {"017", YamlLiteral, 64, 17, None},
        {"0b101", GoLiteral, 64, 5, None},
        {"017", GoLiteral, 64, 15, None},
        {"0", GoLiteral, 64, 0, None},
        {"-0x_1F", GoLiteral, 64, -31, None},
        {"1__0", GoLiteral, 64, 0, Syntax},
        {"128", GoLiteral, 8, 127, Range},
        {"-128", GoLiteral, 8, -128, None},
        // As Go's strconv, the overflow is found before the bad character.
        {"1000x", GoLiteral, 8, 127, Range},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        const auto r = ParseSignedText(c.text, c.syntax, c.bits);
        EXPECT_EQ(r.value, c.value);
        EXPECT_EQ(r.fault, c.fault);
    }
    // 65535 is the largest 16-bit value. The unsigned parser refuses even a plus sign.
    EXPECT_EQ(ParseUnsignedText("65535", Decimal, 16).fault, None);
    EXPECT_EQ(ParseUnsignedText("65536", Decimal, 16).fault, Range);
    EXPECT_EQ(ParseUnsignedText("+1", Decimal).fault, Syntax);
}

}  // namespace
}  // namespace base::utils
