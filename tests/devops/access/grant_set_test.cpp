/*
 * Checks how role and account grants on groups of assets turn into the actions an account has, and
 * how access questions are answered from them. The tests build a GrantSet from one small set of
 * tables and ask it at chosen times, so expiry is checked without waiting. AssetAccess is then
 * given such a set and must refuse to answer in grants mode until it has one. The last test covers
 * the text form in which actions are stored.
 */
#include "devops/access/grant_set.h"

#include <gtest/gtest.h>

#include "devops/access/asset_access.h"

namespace devops::access {
namespace {

constexpr std::int64_t kNow = 1'800'000'000;

// Joins the bits of the listed actions; an empty list gives 0, which the cases below use for no
// access.
ActionSet set(std::initializer_list<Action> actions) {
    ActionSet s = 0;
    for (Action a : actions) {
        s |= Bit(a);
    }
    return s;
}

// Group 1: machine 10 and database 20; group 2: machine 11.
GrantTables tables() {
    // A grant holds its id, group, role, account, actions and expiry. Role grants have account 0
    // and account grants an empty role. Grant 103 has already expired at kNow, and no account
    // holds the role of 104.
    GrantTables t;
    t.Members = {{1, AssetKind::Machine, 10}, {1, AssetKind::Db, 20}, {2, AssetKind::Machine, 11}};
    t.Roles = {{1, {"admin"}}, {2, {"ops"}}, {3, {"ops", "dba"}}};
    t.Grants = {
        {100, 1, "ops", 0, set({Action::Run}), std::nullopt},
        {101, 1, "dba", 0, set({Action::Query}), std::nullopt},
        {102, 2, "", 4, set({Action::Terminal}), kNow + 10},
        {103, 2, "", 4, set({Action::View}), kNow - 1},
        {104, 2, "ghosts", 0, set({Action::View}), std::nullopt},
    };
    return t;
}

TEST(GrantSet, ActionsAreTheUnionOfAnAccountsGrantsWithViewImplied) {
    const GrantSet g = GrantSet::Build(tables());
    struct Case {
        std::string_view name;
        std::uint64_t account;
        AssetKind kind;
        std::uint64_t asset;
        std::int64_t now;
        ActionSet want;
    };
    // Account 3 holds ops and dba. On database 20, grant 101 gives Query, which implies View,
    // while Run from grant 100 does not count on a database. A grant has ended at the very second
    // of its expiry: 102 gives nothing at kNow + 10.
    const Case kCases[] = {
        {"role run on a machine implies view", 2, AssetKind::Machine, 10, kNow,
         set({Action::View, Action::Run})},
        {"machine actions give nothing on databases", 2, AssetKind::Db, 20, kNow, 0},
        {"two roles add up", 3, AssetKind::Db, 20, kNow, set({Action::View, Action::Query})},
        {"outside the group", 2, AssetKind::Machine, 11, kNow, 0},
        {"account grant before its expiry", 4, AssetKind::Machine, 11, kNow,
         set({Action::View, Action::Terminal})},
        {"account grant at its expiry", 4, AssetKind::Machine, 11, kNow + 10, 0},
        {"admins hold no grants of their own", 1, AssetKind::Machine, 10, kNow, 0},
        {"no account holds the role", 9, AssetKind::Machine, 11, kNow, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(g.ActionsOn(c.account, c.kind, c.asset, c.now), c.want);
    }
    EXPECT_TRUE(g.IsAdmin(1));
    EXPECT_FALSE(g.IsAdmin(2));
}

TEST(GrantSet, ReachNamesEachAssetWithTheGrantsThatGiveIt) {
    const GrantSet g = GrantSet::Build(tables());
    // Both role grants cover group 1, yet Via lists just the one whose actions apply to the kind
    // asked for: 100 for the machine, 101 for the database.
    auto machines = g.Reach(3, AssetKind::Machine, kNow);
    ASSERT_EQ(machines.size(), 1u);
    EXPECT_EQ(machines[0].AssetId, 10u);
    EXPECT_EQ(machines[0].Via, std::vector<std::uint64_t>{100});
    auto dbs = g.Reach(3, AssetKind::Db, kNow);
    ASSERT_EQ(dbs.size(), 1u);
    EXPECT_EQ(dbs[0].Via, std::vector<std::uint64_t>{101});
    EXPECT_TRUE(g.Reach(4, AssetKind::Machine, kNow + 10).empty())
        << "expired grants reach nothing";
}

TEST(AssetAccess, AllModeAllowsEverythingAndGrantsModeNeedsARead) {
    AssetAccess all(AccessMode::All);
    EXPECT_TRUE(all.Allows(9, AssetKind::Machine, 1, Action::Terminal));
    // No value means no restriction, unlike an empty list, which would mean that nothing is
    // visible. Admins get the same answer in grants mode.
    EXPECT_FALSE(all.Visible(9, AssetKind::Db).has_value());

    AssetAccess grants(AccessMode::Grants);
    // Before the first Replace the grants are unknown, so the question throws instead of being
    // answered with yes or no.
    EXPECT_ANY_THROW(grants.Allows(2, AssetKind::Machine, 10, Action::Run));
    grants.Replace(std::make_shared<const GrantSet>(GrantSet::Build(tables())), kNow);
    EXPECT_TRUE(grants.Allows(2, AssetKind::Machine, 10, Action::Run));
    EXPECT_FALSE(grants.Allows(2, AssetKind::Machine, 10, Action::Terminal));
    EXPECT_TRUE(grants.Allows(1, AssetKind::Db, 999, Action::Query)) << "admins reach everything";
    EXPECT_EQ(grants.Visible(2, AssetKind::Machine), std::vector<std::uint64_t>{10});
    EXPECT_FALSE(grants.Visible(1, AssetKind::Machine).has_value());
}

TEST(AssetActions, NamesAndStoredFormsRoundTrip) {
    // The stored text has a fixed order, whatever the order in which the actions were given.
    EXPECT_EQ(StoredActions(set({Action::Query, Action::View, Action::Run})), "view,run,query");
    EXPECT_EQ(ParseStoredActions("view,run,query"),
              set({Action::Query, Action::View, Action::Run}));
    // Empty and unknown names are skipped without an error. View is not added here; it is implied
    // when the grants are evaluated.
    EXPECT_EQ(ParseStoredActions("run,,bogus,files"), set({Action::Run, Action::Files}));
    EXPECT_FALSE(ParseAction("View").has_value());
    EXPECT_EQ(EffectiveOn(set({Action::Files}), AssetKind::Db), 0);
    EXPECT_EQ(EffectiveOn(set({Action::View}), AssetKind::Db), set({Action::View}));
}

}  // namespace
}  // namespace devops::access
