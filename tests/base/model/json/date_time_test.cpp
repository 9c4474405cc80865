/*
 * Checks ParseRfc3339 with a table of texts, each paired with what Rfc3339() should write back
 * from the parsed value, then checks that two texts naming the same moment in different zones give
 * equal instants. A refused text is expected as an empty string, so one comparison serves both
 * outcomes.
 */
#include "base/model/json/date_time.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseRfc3339Test, ReadsWhatRfc3339WritesAndRefusesTheRest) {
    struct Case {
        std::string_view name, input;
        std::string_view want;  // Rfc3339() of the result; "" when refused
    };
    constexpr Case kCases[] = {
        {"UTC", "2026-12-21T03:44:06Z", "2026-12-21T03:44:06Z"},
        {"offset", "2026-12-21T11:44:06+08:00", "2026-12-21T11:44:06+08:00"},
        {"negative offset", "2026-01-01T00:00:00-05:30", "2026-01-01T00:00:00-05:30"},
        {"fraction", "2026-12-21T03:44:06.5Z", "2026-12-21T03:44:06.5Z"},
        {"nanoseconds cut", "2026-12-21T03:44:06.123456789Z", "2026-12-21T03:44:06.123456Z"},
        {"blank for T and for an unescaped plus", "2026-12-21 11:44:06 08:00",
         "2026-12-21T11:44:06+08:00"},
        {"leap day", "2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
        {"no leap day", "2026-02-29T00:00:00Z", ""},
        {"no zone", "2026-12-21T03:44:06", ""},
        {"date only", "2026-12-21", ""},
        {"hour 24", "2026-12-21T24:00:00Z", ""},
        {"empty fraction", "2026-12-21T03:44:06.Z", ""},
        {"trailing text", "2026-12-21T03:44:06Zx", ""},
        {"word", "yesterday", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto t = base::model::ParseRfc3339(c.input);
        EXPECT_EQ(t ? t->Rfc3339() : "", c.want);
    }
    // 11:44:06 at +08:00 is 03:44:06 in UTC. The offset is kept for writing, as the table shows,
    // yet must not make the instants differ.
    auto utc = base::model::ParseRfc3339("2026-12-21T03:44:06Z");
    auto east = base::model::ParseRfc3339("2026-12-21T11:44:06+08:00");
    ASSERT_TRUE(utc && east);
    EXPECT_EQ(utc->instant, east->instant);
}

}  // namespace
