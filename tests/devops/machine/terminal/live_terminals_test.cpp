/*
 * Checks how a set of live terminal sessions is told to end, either all together or those whose
 * owner matches a rule. Add takes an owner and a callback and returns an object that keeps the
 * session in the set; destroying that object takes it out. EndAll and EndWhere pass the callback a
 * reason, and a session already ended is not called again.
 */
#include "devops/machine/terminal/live_terminals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace devops::machine {
namespace {

TEST(LiveTerminals, EndAllEndsRunningSessionsAndThoseAddedLater) {
    LiveTerminals live;
    int running = 0;
    int finished = 0;
    auto member = live.Add({}, [&](TerminalEnding) { ++running; });
    {
        // Destroyed at the end of this block, so the session has left the set before EndAll runs.
        auto gone = live.Add({}, [&](TerminalEnding) { ++finished; });
    }
    EXPECT_EQ(live.Count(), 1u);

    live.EndAll();
    EXPECT_EQ(running, 1);
    EXPECT_EQ(finished, 0) << "a session that left the set is not touched";

    int late = 0;
    auto lateMember = live.Add({}, [&](TerminalEnding) { ++late; });
    EXPECT_EQ(late, 1) << "a session opened during the stop ends at once";
    EXPECT_EQ(live.Count(), 1u);
}

TEST(LiveTerminals, EndWhereEndsEachMatchingSessionOnceWithItsReason) {
    LiveTerminals live;
    std::vector<std::pair<std::uint64_t, TerminalEnding>> ended;
    auto endOf = [&](std::uint64_t account) {
        return [&ended, account](TerminalEnding e) { ended.emplace_back(account, e); };
    };
    auto first = live.Add({7, 100}, endOf(7));
    auto second = live.Add({8, 100}, endOf(8));
    // Same account as the first session but recorded as 70, so the two can be told apart in ended.
    auto third = live.Add({7, std::nullopt}, endOf(70));
    auto disableSeven = [](const LiveTerminals::Owner& o) -> std::optional<TerminalEnding> {
        if (o.AccountId == 7) {
            return TerminalEnding::AccountDisabled;
        }
        return std::nullopt;
    };
    live.EndWhere(disableSeven);
    // The second pass matches the same owners and must add nothing.
    live.EndWhere(disableSeven);
    ASSERT_EQ(ended.size(), 2u) << "each session is ended once";
    // The order is checked too: the matching session added last (70) is ended before the first
    // (7).
    EXPECT_EQ(ended[0], std::make_pair(std::uint64_t{70}, TerminalEnding::AccountDisabled));
    EXPECT_EQ(ended[1], std::make_pair(std::uint64_t{7}, TerminalEnding::AccountDisabled));
    live.EndAll();
    ASSERT_EQ(ended.size(), 3u) << "the stop ends only the one still running";
    EXPECT_EQ(ended[2], std::make_pair(std::uint64_t{8}, TerminalEnding::ServerStopping));
}

}  // namespace
}  // namespace devops::machine
