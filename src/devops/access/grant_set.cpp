/*
 * Turns the grant tables into an index by account, asset kind and asset id, then answers queries
 * from it with hash lookups. Build joins the members of each grant's group with the accounts the
 * grant names, directly or through a role. Expired grants stay in the index; the queries compare
 * each expiry with the now they are given, so a grant lapses on time without a rebuild. Admins go
 * into a set of their own, and their role adds no entries unless a grant names it.
 */
#include "devops/access/grant_set.h"

#include <algorithm>

namespace devops::access {
namespace {

constexpr std::string_view kAdminRole = "admin";

}  // namespace

GrantSet GrantSet::Build(const GrantTables& tables) {
    GrantSet set;
    // Accounts by role name, the reverse of tables.Roles, so that a role grant finds its holders
    // without a scan of all accounts.
    std::unordered_map<std::string, std::vector<std::uint64_t>> holders;
    for (const auto& [account, roles] : tables.Roles) {
        for (const auto& role : roles) {
            holders[role].push_back(account);
            if (role == kAdminRole) {
                set.admins_.insert(account);
            }
        }
    }
    // The pointers lead into tables.Members and are used only while Build runs; the finished set
    // holds copies and does not depend on tables.
    std::unordered_map<std::uint64_t, std::vector<const MemberRow*>> members;
    for (const auto& m : tables.Members) {
        members[m.GroupId].push_back(&m);
    }
    for (const auto& grant : tables.Grants) {
        auto groupMembers = members.find(grant.GroupId);
        if (groupMembers == members.end() || grant.Actions == 0) {
            continue;
        }
        std::vector<std::uint64_t> accounts;
        // AccountId wins if a row has both it and a role. A role nobody holds leaves accounts
        // empty, and the grant adds nothing.
        if (grant.AccountId != 0) {
            accounts.push_back(grant.AccountId);
        } else if (auto it = holders.find(grant.Role); it != holders.end()) {
            accounts = it->second;
        }
        // No expiry becomes the largest int64, so the queries need just the one comparison.
        const std::int64_t expires = grant.ExpiresAt.value_or(kNever);
        for (std::uint64_t account : accounts) {
            AccountGrants& reach = set.accounts_[account];
            for (const MemberRow* m : groupMembers->second) {
                const ActionSet actions = EffectiveOn(grant.Actions, m->Kind);
                // Viewable counts on this: an entry without actions would list an asset for which
                // ActionsOn returns 0.
                if (actions != 0) {
                    reach.Of(m->Kind)[m->AssetId].push_back(Entry{actions, expires, grant.Id});
                }
            }
        }
    }
    return set;
}

ActionSet GrantSet::ActionsOn(std::uint64_t accountId, AssetKind kind, std::uint64_t assetId,
                              std::int64_t now) const {
    auto account = accounts_.find(accountId);
    if (account == accounts_.end()) {
        return 0;
    }
    const ByAsset& assets = account->second.Of(kind);
    auto asset = assets.find(assetId);
    if (asset == assets.end()) {
        return 0;
    }
    ActionSet actions = 0;
    for (const Entry& e : asset->second) {
        // With entries expiring at 100 and 200, now = 100 already drops the first and keeps the
        // second.
        if (now < e.ExpiresAt) {
            actions |= e.Actions;
        }
    }
    return actions;
}

std::vector<std::uint64_t> GrantSet::Viewable(std::uint64_t accountId, AssetKind kind,
                                              std::int64_t now) const {
    std::vector<std::uint64_t> ids;
    auto account = accounts_.find(accountId);
    if (account == accounts_.end()) {
        return ids;
    }
    const ByAsset& assets = account->second.Of(kind);
    ids.reserve(assets.size());
    for (const auto& [assetId, entries] : assets) {
        // Every entry holds view (implied), so one that has not expired is enough.
        if (std::any_of(entries.begin(), entries.end(),
                        [now](const Entry& e) { return now < e.ExpiresAt; })) {
            ids.push_back(assetId);
        }
    }
    return ids;
}

std::vector<AssetReach> GrantSet::Reach(std::uint64_t accountId, AssetKind kind,
                                        std::int64_t now) const {
    std::vector<AssetReach> out;
    auto account = accounts_.find(accountId);
    if (account == accounts_.end()) {
        return out;
    }
    for (const auto& [assetId, entries] : account->second.Of(kind)) {
        AssetReach r{assetId, 0, {}};
        for (const Entry& e : entries) {
            if (now < e.ExpiresAt) {
                r.Actions |= e.Actions;
                r.Via.push_back(e.GrantId);
            }
        }
        if (r.Actions != 0) {
            // Repeated member rows bring the same grant id twice; unique removes only equal
            // neighbours, so the sort comes first.
            std::sort(r.Via.begin(), r.Via.end());
            r.Via.erase(std::unique(r.Via.begin(), r.Via.end()), r.Via.end());
            out.push_back(std::move(r));
        }
    }
    std::sort(out.begin(), out.end(),
              [](const AssetReach& a, const AssetReach& b) { return a.AssetId < b.AssetId; });
    return out;
}

}  // namespace devops::access
