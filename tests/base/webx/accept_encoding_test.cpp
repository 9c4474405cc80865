/*
 * Checks AcceptsGzip against Accept-Encoding values. Names match whole and in any letter case, a
 * weight of zero refuses, and * stands for gzip only when gzip has no entry of its own: "gzip;q=0,
 * *" is false.
 */
#include "base/webx/accept_encoding.h"

#include <gtest/gtest.h>

namespace base::webx {
namespace {

TEST(AcceptEncoding, TakesGzipOnlyWithAWeightAboveZero) {
    struct Case {
        std::string_view value;
        bool want;
    };
    constexpr Case kCases[] = {
        {"", false},
        {"gzip", true},
        {"GZIP", true},
        {"x-gzip", true},
        {"deflate, gzip;q=1.0, br", true},
        {"gzip;q=0.5", true},
        {"gzip; q=0", false},
        {"gzip;q=0.000", false},
        {"br, *", true},
        {"*;q=0", false},
        {"gzip;q=0, *", false},
        {"identity", false},
        {"gzipx, xgzip", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(AcceptsGzip(c.value), c.want);
    }
}

}  // namespace
}  // namespace base::webx
