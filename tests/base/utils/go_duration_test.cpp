/*
 * Checks ParseGoDuration against a table of Go duration texts, where nullopt stands for a refused
 * text.
 */
#include "base/utils/go_duration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string_view>

namespace {

using namespace std::chrono_literals;

TEST(GoDuration, ReadsGoForms) {
    struct Case {
        std::string_view text;
        std::optional<std::chrono::nanoseconds> want;
    };
    // A unit is required except for a plain "0". Fractions are exact, so "1.5h" is 90 minutes, and
    // "9999999999h" is refused because it does not fit in 64-bit nanoseconds.
    const Case cases[] = {
        {"5s", 5s},
        {"500ms", 500ms},
        {"1m30s", 90s},
        {"1.5h", 90min},
        {"2h45m", 165min},
        {"1us", 1us},
        {"1\xC2\xB5s", 1us},
        {"7ns", 7ns},
        {".5s", 500ms},
        {"1.s", 1s},
        {"0", 0s},
        {"-2s", -2s},
        {"+3s", 3s},
        {"", std::nullopt},
        {"5", std::nullopt},
        {"s", std::nullopt},
        {".s", std::nullopt},
        {"5 s", std::nullopt},
        {"5d", std::nullopt},
        {"9999999999h", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base::utils::ParseGoDuration(c.text), c.want);
    }
}

}  // namespace
