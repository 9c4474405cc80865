/*
 * Checks that ending all live terminals calls the callback of each current member, and calls at
 * once the callback of one added afterwards.
 */
#include "devops/machine/terminal/live_terminals.h"

#include <gtest/gtest.h>

namespace devops::machine {
namespace {

TEST(LiveTerminals, EndAllEndsRunningSessionsAndThoseAddedLater) {
    LiveTerminals live;
    int running = 0;
    int finished = 0;
    auto member = live.Add([&] { ++running; });
    {
        // The handle dies with this block, which takes its entry out.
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
