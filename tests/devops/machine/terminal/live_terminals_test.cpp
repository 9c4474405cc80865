#include "devops/machine/terminal/live_terminals.h"

#include <gtest/gtest.h>

#include <memory>

namespace devops::machine {
namespace {

TEST(LiveTerminals, EndAllPostsToRunningSessionsAndToThoseAddedLater) {
    LiveTerminals live;
    auto running = std::make_shared<QuitChan>(3);
    auto finished = std::make_shared<QuitChan>(3);
    auto member = live.Add(running);
    { auto gone = live.Add(finished); }
    EXPECT_EQ(live.Count(), 1u);

    live.EndAll();
    EXPECT_EQ(running->Waiting(), 1u);
    EXPECT_EQ(finished->Waiting(), 0u) << "a session that left the set is not touched";

    auto late = std::make_shared<QuitChan>(3);
    auto lateMember = live.Add(late);
    EXPECT_EQ(late->Waiting(), 1u) << "a session opened during the stop ends at once";
    EXPECT_EQ(live.Count(), 1u);
}

}  // namespace
}  // namespace devops::machine
