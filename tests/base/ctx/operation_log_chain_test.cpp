/*
 * Checks how a log row and the chain value before it are framed as text, and that the next chain
 * value changes with any of the alterations tried.
 */
#include "base/ctx/operation_log_chain.h"

#include <gtest/gtest.h>

namespace {

using base::ctx::ChainedRow;

ChainedRow row(std::string_view description) {
    return {"2026-12-21 03:44:06.123456",
            "INFO",
            "1",
            "admin",
            "GET",
            "/api/accounts",
            "127.0.0.1",
            description,
            "3",
            "",
            ""};
}

TEST(OperationLogChainTest, InputFramesEveryColumnAndNull) {
    ChainedRow r = row("list");
    r[2] = std::nullopt;
    // Each text is preceded by its length and a colon: 2:ab is the previous chain, 4:INFO the
    // level. The null third column is a bare dash, an empty one 0:.
    EXPECT_EQ(base::ctx::ChainInput("ab", r),
              "2:ab26:2026-12-21 03:44:06.1234564:INFO-5:admin3:GET13:/api/accounts9:127.0.0.1"
              "4:list1:30:0:");
}

TEST(OperationLogChainTest, AnyChangeGivesAnotherChain) {
    const std::string first = base::ctx::NextChain("", row("list"));
    EXPECT_EQ(first.size(), 64u);
    EXPECT_EQ(first, base::ctx::NextChain("", row("list")));
    EXPECT_NE(first, base::ctx::NextChain("", row("lisT")));
    EXPECT_NE(first, base::ctx::NextChain(first, row("list")));
    // A NULL is not the empty text, and text cannot move between columns unseen.
    ChainedRow nulled = row("list");
    nulled[9] = std::nullopt;
    EXPECT_NE(first, base::ctx::NextChain("", nulled));
    ChainedRow moved = row("list");
    // Both rows join to adminGET here; the lengths tell 5:admin3:GET from 4:admi4:nGET.
    moved[3] = "admi";
    moved[4] = "nGET";
    EXPECT_NE(first, base::ctx::NextChain("", moved));
}

}  // namespace
