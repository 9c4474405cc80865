/*
 * Checks that a FailureLimiter blocks a key after enough failures within 60 seconds, and that its
 * memory stays bounded. Most of this is a table of small scripts, run step by step against a clock
 * that moves only when a script says so.
 */
#include "base/utils/failure_limiter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using base::utils::FailureLimiter;
using namespace std::chrono_literals;

// Steps of one limiter's life on a clock the test moves: "fail k", "clear k", "wait s" (seconds),
// "blocked k" / "open k" (what Blocked must answer).
struct Case {
    std::string name;
    // Failures needed to block a key; with 0 the limiter never blocks and stores nothing.
    std::int64_t limit;
    std::size_t maxKeys;
    std::vector<std::string> steps;
    // Keys still held after the last step; a key whose window has ended no longer counts.
    std::size_t wantSize;
};

TEST(FailureLimiter, CountsFailuresPerKeyWithinTheWindow) {
    // The window runs from the first failure and excludes its end. With failures at 0 and 50
    // seconds, the key opens at 60, although the second failure is then only 10 seconds old.
    const Case cases[] = {
        {"blocked at the limit",
         3,
         10,
         {"fail a", "fail a", "open a", "fail a", "blocked a", "open b"},
         1},
        {"the window ends it",
         2,
         10,
         {"fail a", "fail a", "wait 59", "blocked a", "wait 1", "open a"},
         0},
        {"the window starts at the first failure",
         2,
         10,
         {"fail a", "wait 50", "fail a", "blocked a", "wait 10", "open a", "fail a", "open a"},
         1},
        {"a success clears",
         2,
         10,
         {"fail a", "fail a", "clear a", "open a", "fail a", "open a"},
         1},
        {"no limit keeps nothing", 0, 10, {"fail a", "fail a", "fail a", "open a"}, 0},
        {"the oldest key gives way",
         1,
         2,
         {"fail a", "wait 1", "fail b", "wait 1", "fail c", "open a", "blocked b", "blocked c"},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FailureLimiter::Clock::time_point now{};
        // The clock reads now by reference, so a "wait" step takes effect at once.
        FailureLimiter limiter(c.limit, 60s, c.maxKeys, [&] { return now; });
        for (const auto& step : c.steps) {
            SCOPED_TRACE(step);
            const auto blank = step.find(' ');
            const std::string verb = step.substr(0, blank);
            const std::string arg = step.substr(blank + 1);
            if (verb == "fail") {
                limiter.Fail(arg);
            } else if (verb == "clear") {
                limiter.Clear(arg);
            } else if (verb == "wait") {
                now += std::chrono::seconds(std::stoi(arg));
            } else {
                // Any verb not handled above lands here, and all but "blocked" expect an open key,
                // so a mistyped verb would pass as "open".
                EXPECT_EQ(limiter.Blocked(arg), verb == "blocked");
            }
        }
        EXPECT_EQ(limiter.Size(), c.wantSize);
    }
}

// A flood of distinct keys never holds more than the bound.
TEST(FailureLimiter, HoldsAtMostMaxKeys) {
    FailureLimiter limiter(5, 60s, 1000);
    for (int i = 0; i < 100000; ++i) {
        limiter.Fail("user-" + std::to_string(i));
    }
    EXPECT_EQ(limiter.Size(), 1000u);
}

}  // namespace
