/*
 * Checks that ParseIdParam turns text into a signed 64-bit id without ever reporting an error.
 */
#include "base/utils/id_param.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace {

TEST(ParseIdParam, SignsDigitsAndBounds) {
    struct Case {
        std::string_view text;
        std::int64_t want;
    };
    // Malformed text gives 0, which a caller cannot tell from a real "0". Numbers out of range
    // stop at the nearest bound instead.
    constexpr Case kCases[] = {
        {"7", 7},
        {"+7", 7},
        {"-3", -3},
        {"007", 7},
        {"", 0},
        {"abc", 0},
        {"1.5", 0},
        {"12a", 0},
        {" 1", 0},
        {"+", 0},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", INT64_MAX},
        {"99999999999999999999999", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"-9223372036854775809", INT64_MIN},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base::utils::ParseIdParam(c.text), c.want);
    }
}

}  // namespace
