#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/biz/error.h"
#include "base/model/json/record.h"
#include "base/model/persist/login_account.h"
#include "base/model/persist/model.h"

namespace base::model {
class MysqlPool;
}

// The tables of access by asset: groups of machines and databases, their members and the
// grants on them. Every function gives the database's error when a statement fails; writes
// run in one transaction each, retried when the cluster refuses it for a conflict.
namespace devops::models {

// A row of t_asset_group.
struct AssetGroup : base::model::Model {
    std::string Name;
    std::string Description;
};
OPS_RECORD(AssetGroup, (base::model::Model), (Name, Description))

// A row of t_asset_grant: to a role or to one account (exactly one is set).
struct AssetGrant {
    std::uint64_t Id = 0;
    std::uint64_t GroupId = 0;
    std::optional<std::string> Role;
    std::optional<std::uint64_t> AccountId;
    std::string Actions;                    // stored form, "view,run"
    std::optional<std::int64_t> ExpiresAt;  // Unix seconds, UTC; none: never
};

// The member ids of groups, by group id, for kind "machine" or "db", each list ascending.
base::biz::Expected<std::map<std::uint64_t, std::vector<std::uint64_t>>> GroupMembers(
    base::model::MysqlPool& db, const std::vector<std::uint64_t>& groupIds, std::string_view kind);

// Replaces the members of a group with machines and dbs.
base::biz::Expected<> ReplaceGroupMembers(base::model::MysqlPool& db, std::uint64_t groupId,
                                          const std::vector<std::uint64_t>& machines,
                                          const std::vector<std::uint64_t>& dbs);

// Removes an asset (kind "machine" or "db") from every group; nothing when the table is
// missing (access by asset not installed).
base::biz::Expected<> RemoveAssetMemberships(base::model::MysqlPool& db, std::string_view kind,
                                             std::uint64_t assetId);

// Deletes a group with its members; false when no row had the id.
base::biz::Expected<bool> DeleteAssetGroup(base::model::MysqlPool& db, std::uint64_t groupId);

// The ids among ids that name no row of table ("t_machine", "t_db", "t_account"), ascending.
base::biz::Expected<std::vector<std::uint64_t>> MissingIds(base::model::MysqlPool& db,
                                                           std::string_view table,
                                                           const std::vector<std::uint64_t>& ids);

// Whether any account holds the role.
base::biz::Expected<bool> RoleHeld(base::model::MysqlPool& db, std::string_view role);

// The database's clock, Unix seconds (UTC).
base::biz::Expected<std::int64_t> DbNow(base::model::MysqlPool& db);

// Grants of one group (0: of all), newest first, one page (size <= 0: all), and their count.
struct GrantPage {
    std::vector<AssetGrant> List;
    std::int64_t Total = 0;
};
base::biz::Expected<GrantPage> ListGrants(base::model::MysqlPool& db, std::uint64_t groupId,
                                          std::int64_t pageNum, std::int64_t pageSize);
// The number of grants on a group.
base::biz::Expected<std::int64_t> GrantCount(base::model::MysqlPool& db, std::uint64_t groupId);
// The grant with this id, or none.
base::biz::Expected<std::optional<AssetGrant>> FindGrant(base::model::MysqlPool& db,
                                                         std::uint64_t id);
// Inserts grant (its Id is set) or, with a non-zero Id, writes it over that row, stamped with
// by; true once written.
base::biz::Expected<bool> SaveGrant(base::model::MysqlPool& db, AssetGrant& grant,
                                    const base::model::LoginAccount& by);
// Deletes a grant; false when no row had the id.
base::biz::Expected<bool> DeleteGrant(base::model::MysqlPool& db, std::uint64_t id);

}  // namespace devops::models
