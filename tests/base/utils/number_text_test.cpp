/*
 * Checks text quoting and the parsing and formatting of numbers, with error messages worded like
 * those of Go's strconv. The parsers write their result through an out parameter and return
 * nullopt on success or the message on failure, so a test looks at the return value first and then
 * at the output.
 */
#include "base/utils/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace base::utils {
namespace {

TEST(NumberText, QuotesLikeTheParserDescription) {
    struct Case {
        std::string_view in, want;
    };
    constexpr Case cases[] = {
        {"abc", R"("abc")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\t\n\r\a\x01\x7f", R"("\t\n\r\a\x01\x7f")"},
        {"\xff"
         "a",
         R"("\xffa")"},
        {"\xe2\x82", R"("\xe2\x82")"},  // a cut sequence: each byte escaped
        {"温度é", "\"温度é\""},
        {"\xc2\xa0", R"("\u00a0")"},
        {"\xef\xbb\xbf", R"("\ufeff")"},
        {"\xf3\xb0\x80\x80", R"("\U000f0000")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(QuoteText(c.in), c.want);
    }
}

TEST(NumberText, ParsesIntegersAtEachWidth) {
    struct Case {
        std::string_view text;
        int bits;
        std::int64_t want;  // ignored when fails
        bool fails;
    };
    // Underscores may stand between digits or after a base prefix, not at either end. With 8 bits
    // the range is -128 to 127, so "128" fails while "-0b1000_0000", which is -128, fits.
    constexpr Case cases[] = {
        {"127", 8, 127, false},
        {"128", 8, 0, true},
        {"-0b1000_0000", 8, -128, false},
        {"0x7fff_ffff_ffff_ffff", 64, std::numeric_limits<std::int64_t>::max(), false},
        {"-9223372036854775808", 64, std::numeric_limits<std::int64_t>::min(), false},
        {"0", 64, 0, false},
        {"00", 64, 0, false},
        {"0_7", 64, 7, false},
        {"_7", 64, 0, true},
        {"7_", 64, 0, true},
        {"0x_", 64, 0, true},
        {"-", 64, 0, true},
        {"+-1", 64, 0, true},
        {"0b2", 64, 0, true},
        {"1e3", 64, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::int64_t out = 0;
        auto fault = ParseIntText(c.text, c.bits, out);
        EXPECT_EQ(fault.has_value(), c.fails);
        // On failure only the presence of a message is checked; the output is left out of the
        // comparison.
        if (!c.fails) {
            EXPECT_EQ(out, c.want);
        }
    }
    std::uint64_t u = 0;
    EXPECT_EQ(ParseUintText("18446744073709551615", 64, u), std::nullopt);
    EXPECT_EQ(u, std::numeric_limits<std::uint64_t>::max());
    // One more than the largest 64-bit value; the message repeats the input in quotes.
    EXPECT_EQ(ParseUintText("18446744073709551616", 64, u),
              R"(strconv.ParseUint: parsing "18446744073709551616": value out of range)");
    // Overflow is reported before a bad character further on.
    EXPECT_EQ(ParseUintText("99999999999999999999x", 64, u),
              R"(strconv.ParseUint: parsing "99999999999999999999x": value out of range)");
}

TEST(NumberText, FloatsRoundToTheirWidth) {
    double out = 0;
    EXPECT_EQ(ParseFloatText("0.1", 32, out), std::nullopt);
    // The result is a double, but rounded to float first: 0.1f widened to double differs from the
    // double 0.1.
    EXPECT_EQ(out, static_cast<double>(0.1f));
    EXPECT_EQ(ParseFloatText("3.4028235e38", 32, out), std::nullopt);
    EXPECT_EQ(out, static_cast<double>(std::numeric_limits<float>::max()));
    // 2 to the power of 128 lies just above the largest float, so it overflows at 32 bits and is
    // exact at 64.
    EXPECT_EQ(ParseFloatText("0x1p128", 32, out),
              R"(strconv.ParseFloat: parsing "0x1p128": value out of range)");
    EXPECT_EQ(ParseFloatText("0x1p128", 64, out), std::nullopt);
    EXPECT_EQ(out, std::ldexp(1.0, 128));
    EXPECT_EQ(ParseFloatText(".5e+1_0", 64, out), std::nullopt);
    EXPECT_EQ(out, 0.5e10);
    EXPECT_EQ(ParseFloatText("1e", 64, out), R"(strconv.ParseFloat: parsing "1e": invalid syntax)");
    EXPECT_EQ(ParseFloatText(".", 64, out), R"(strconv.ParseFloat: parsing ".": invalid syntax)");
    EXPECT_EQ(ParseFloatText("1.2.3", 64, out),
              R"(strconv.ParseFloat: parsing "1.2.3": invalid syntax)");
}

TEST(NumberText, FormatsShortestFixedDecimal) {
    // The fewest digits that identify the value are written, and never an exponent: 1e-7 becomes
    // 0.0000001. Negative zero keeps its sign and infinity gets an explicit plus.
    EXPECT_EQ(FormatFloatText(0.1), "0.1");
    EXPECT_EQ(FormatFloatText(-0.0), "-0");
    EXPECT_EQ(FormatFloatText(123456789.0), "123456789");
    EXPECT_EQ(FormatFloatText(1e-7), "0.0000001");
    EXPECT_EQ(FormatFloatText(std::numeric_limits<double>::infinity()), "+Inf");
}

}  // namespace
}  // namespace base::utils
