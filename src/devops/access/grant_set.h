#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "devops/access/asset_actions.h"

namespace devops::access {

// One row of t_asset_grant: to a role (Role not empty) or to one account (AccountId not 0).
struct GrantRow {
    std::uint64_t Id = 0;
    std::uint64_t GroupId = 0;
    std::string Role;
    std::uint64_t AccountId = 0;
    ActionSet Actions = 0;
    std::optional<std::int64_t> ExpiresAt;  // Unix seconds (UTC); none: never
};

// One row of t_asset_group_member.
struct MemberRow {
    std::uint64_t GroupId = 0;
    AssetKind Kind = AssetKind::Machine;
    std::uint64_t AssetId = 0;
};

// The tables a grant set is made of, as read at one moment.
struct GrantTables {
    std::vector<GrantRow> Grants;
    std::vector<MemberRow> Members;
    std::map<std::uint64_t, std::vector<std::string>> Roles;  // role names by account id
};

// What one account reaches on one asset, and through which grants.
struct AssetReach {
    std::uint64_t AssetId = 0;
    ActionSet Actions = 0;
    std::vector<std::uint64_t> Via;  // grant ids, ascending
};

// Who reaches which asset, made once from GrantTables and read-only afterwards (safe to share
// between threads). Holders of the role "admin" reach everything; every other account reaches
// the union of its own grants and those of its roles, each grant's actions applying to the
// group's assets of their kind. A grant counts while now < its expiry.
class GrantSet {
  public:
    static GrantSet Build(const GrantTables& tables);

    bool IsAdmin(std::uint64_t accountId) const { return admins_.contains(accountId); }

    // What the account may do on the asset at now (Unix seconds), implied view included; 0 when
    // nothing. Admins are not special here (see IsAdmin).
    ActionSet ActionsOn(std::uint64_t accountId, AssetKind kind, std::uint64_t assetId,
                        std::int64_t now) const;

    // The ids of every asset of kind the account may view at now, in no particular order.
    std::vector<std::uint64_t> Viewable(std::uint64_t accountId, AssetKind kind,
                                        std::int64_t now) const;

    // Every asset of kind the account reaches at now, ascending by id.
    std::vector<AssetReach> Reach(std::uint64_t accountId, AssetKind kind, std::int64_t now) const;

  private:
    static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
    struct Entry {
        ActionSet Actions = 0;  // effective on the asset
        std::int64_t ExpiresAt = kNever;
        std::uint64_t GrantId = 0;
    };
    // The entries of one account on each asset of one kind.
    using ByAsset = std::unordered_map<std::uint64_t, std::vector<Entry>>;
    struct AccountGrants {
        ByAsset Machines;
        ByAsset Dbs;
        const ByAsset& Of(AssetKind kind) const {
            return kind == AssetKind::Machine ? Machines : Dbs;
        }
        ByAsset& Of(AssetKind kind) { return kind == AssetKind::Machine ? Machines : Dbs; }
    };

    std::unordered_set<std::uint64_t> admins_;
    std::unordered_map<std::uint64_t, AccountGrants> accounts_;
};

}  // namespace devops::access
