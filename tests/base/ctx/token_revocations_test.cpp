/*
 * Checks which tokens are refused after their account was signed out, removed or disabled. The
 * first test replaces the revocation state and asks about pairs of account and expiry time. The
 * second puts the same object behind the permission check and sends real tokens through it. A
 * token is judged by its issuing time, which is worked out from its expiry and the fixed lifetime,
 * so the tests turn issuing times into expiry times first.
 */
#include "base/ctx/token_revocations.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "base/biz/biz_error.h"
#include "base/ctx/permission_handler.h"
#include "base/ctx/req_ctx.h"
#include "base/ctx/token.h"
#include "pipeline_fixture.h"

namespace base::ctx {
namespace {

constexpr std::int64_t kRevokedAt = 1'700'000'000;

// The expiry of a token issued at the given second. The check subtracts the same lifetime to get
// the second back, so both sides must use the one constant.
std::optional<std::int64_t> issuedAt(std::int64_t second) { return second + kTokenLifetimeSeconds; }

using Refusal = TokenRevocations::Refusal;

// Builds a state in which the listed accounts are signed out but not removed; the flag beside the
// time is what marks a removal. An account listed twice keeps its last time.
TokenRevocations::State revokedAt(
    std::initializer_list<std::pair<std::uint64_t, std::int64_t>> latest) {
    TokenRevocations::State state;
    for (const auto& [account, at] : latest) {
        state.Latest[account] = {at, false};
    }
    return state;
}

TEST(TokenRevocations, RefuseTokensIssuedUpToTheLatestRevocationOfTheirAccount) {
    TokenRevocations revocations;
    // Before the first Replace there are no revocations, so nothing is refused.
    EXPECT_FALSE(revocations.Refuses(7, issuedAt(kRevokedAt)));
    auto state = revokedAt({{7, kRevokedAt}, {8, kRevokedAt - 100}});
    // Same time as account 7, but flagged as removed. A token from that second is refused in both
    // cases, and just the reason differs.
    state.Latest[10] = {kRevokedAt, true};
    state.Disabled = {11};
    revocations.Replace(state);
    struct Case {
        std::string_view name;
        std::uint64_t account;
        std::optional<std::int64_t> expires;
        Refusal refused;
    };
    // The limit includes the second of the revocation itself: times are whole seconds, so a token
    // from that second may be older than the revocation. Account 8 was revoked 100 seconds
    // earlier, so a token issued one second before kRevokedAt is 99 seconds newer than its own
    // revocation and passes.
    const Case kCases[] = {
        {"issued before", 7, issuedAt(kRevokedAt - 1), Refusal::SignedOut},
        {"issued in the same second", 7, issuedAt(kRevokedAt), Refusal::SignedOut},
        {"issued after", 7, issuedAt(kRevokedAt + 1), Refusal::None},
        {"no expiry, so no issuing time", 7, std::nullopt, Refusal::SignedOut},
        {"another account's revocation", 8, issuedAt(kRevokedAt - 1), Refusal::None},
        {"an account never revoked", 9, issuedAt(kRevokedAt - 1), Refusal::None},
        {"a removed account", 10, issuedAt(kRevokedAt), Refusal::Removed},
        {"a disabled account, whatever the issuing time", 11, issuedAt(kRevokedAt + 3600),
         Refusal::Disabled},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(revocations.Check(c.account, c.expires), c.refused);
        // Refuses must agree with Check: it is true for every reason other than None.
        EXPECT_EQ(revocations.Refuses(c.account, c.expires), c.refused != Refusal::None);
    }
    // Replace swaps the whole state and does not merge. With an empty one, account 7 is no longer
    // signed out and account 11 no longer disabled.
    revocations.Replace({});
    EXPECT_FALSE(revocations.Refuses(7, issuedAt(kRevokedAt - 1)));
    EXPECT_FALSE(revocations.Refuses(11, issuedAt(kRevokedAt)));
}

TEST(TokenRevocations, PermissionCheckRefusesRevokedTokensOnly) {
    auto revocations = std::make_shared<TokenRevocations>();
    PermissionHandler check(testing::kTokenKey, revocations);
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())
                   .time_since_epoch()
                   .count();
    // True if the check throws its business error. Another kind of exception is not caught, so it
    // fails the test instead of passing for a refusal.
    auto refused = [&](std::uint64_t id, std::int64_t issued) {
        testing::TestRequest t("GET", "/api/x");
        t.WithHeader("Authorization", CreateToken(id, "u", testing::kTokenKey, issued));
        ReqCtx rc(&t.router);
        rc.Req = &t.req;
        try {
            check.BeforeHandle(rc);
            return false;
        } catch (const biz::BizError&) {
            return true;
        }
    };
    // The state changes after the handler was built, and the handler sees it because both share
    // one object. The tokens are seconds old, far from expiring, so a refusal can come only from
    // the revocation at now - 10: it covers now - 20 but not now - 5, and not account 8.
    revocations->Replace(revokedAt({{7, now - 10}}));
    EXPECT_TRUE(refused(7, now - 20));
    EXPECT_FALSE(refused(7, now - 5));
    EXPECT_FALSE(refused(8, now - 20));
}

}  // namespace
}  // namespace base::ctx
