#include "devops/machine/terminal/live_terminals.h"

#include <gtest/gtest.h>

#include <vector>

namespace devops::machine {
namespace {

TEST(LiveTerminals, EndAllEndsRunningSessionsAndThoseAddedLater) {
    LiveTerminals live;
    int running = 0;
    int finished = 0;
    auto member = live.Add([&] { ++running; });
    {
        auto gone = live.Add([&] { ++finished; });
    }
    EXPECT_EQ(live.Count(), 1u);

    live.EndAll();
    EXPECT_EQ(running, 1);
    EXPECT_EQ(finished, 0) << "a session that left the set is not touched";

    int late = 0;
    auto lateMember = live.Add([&] { ++late; });
    EXPECT_EQ(late, 1) << "a session opened during the stop ends at once";
    EXPECT_EQ(live.Count(), 1u);
}

}  // namespace
}  // namespace devops::machine

namespace devops::machine {
namespace {

TEST(LiveTerminals, EndWhereEndsTheChosenSessionsOnceWithTheReason) {
    LiveTerminals live;
    std::vector<TerminalEnd> ended[2];
    auto a = live.Add(TerminalParty{7, 1}, [&](TerminalEnd why) { ended[0].push_back(why); });
    auto b = live.Add(TerminalParty{8, 1}, [&](TerminalEnd why) { ended[1].push_back(why); });
    auto refused = [](const TerminalParty& p) { return p.AccountId == 7; };

    EXPECT_EQ(live.EndWhere(refused, TerminalEnd::AccessRevoked), 1u);
    EXPECT_EQ(live.EndWhere(refused, TerminalEnd::AccessRevoked), 0u) << "ended once";
    live.EndAll();
    EXPECT_EQ(ended[0], std::vector<TerminalEnd>{TerminalEnd::AccessRevoked});
    EXPECT_EQ(ended[1], std::vector<TerminalEnd>{TerminalEnd::ServerStopping});
}

}  // namespace
}  // namespace devops::machine
