/*
 * Stores asset groups, their members and the grants given on them, with one function for each read
 * or write. Writes of several statements, and the saving of a grant, go through transactRetried,
 * which repeats the whole body after a conflict; the other calls run their statements directly on
 * the pool. Lists of ids become IN lists through marks and values, which have to be given the same
 * ids. Grants are read through kGrantColumns and grantOf, which agree on the column order. Times
 * of expiry are Unix seconds in memory and UTC DATETIME text in the table.
 */
#include "devops/models/asset_group.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <functional>
#include <set>

#include "base/model/mysql/mysql_errors.h"
#include "base/model/mysql/mysql_pool.h"

namespace devops::models {
namespace {

using base::biz::Expected;
using base::model::MysqlConn;
using base::model::MysqlPool;
using base::model::ResultRow;
using base::model::SqlValue;

// Text that is not a number, or does not fit T, gives 0. Where NULL has a meaning of its own, the
// caller has to test isNull first.
template <class T>
T number(const base::model::SqlCell& cell) {
    T out{};
    const std::string_view text = cell.Text();
    std::from_chars(text.data(), text.data() + text.size(), out);
    return out;
}

// Galera refuses a transaction that lost a certification conflict with 1213; it is safe to
// run it again.
Expected<> transactRetried(MysqlPool& db, const std::function<Expected<>(MysqlConn&)>& body) {
    // At most three runs. Success or an error other than a conflict returns at once; after a third
    // conflict its error goes to the caller.
    constexpr int kAttempts = 3;
    Expected<> err;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        err = db.Transact(body);
        if (!err.has_error() || !base::model::IsConflict(err.error())) {
            return err;
        }
    }
    return err;
}

// Gives "?,?,?" for 3 and an empty text for 0. An empty IN list is not valid SQL, so callers
// return early when they have no ids.
std::string marks(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += i == 0 ? "?" : ",?";
    }
    return out;
}

// One value for each id, in order and with duplicates kept, so the number of values equals the
// number of marks made from ids.size().
std::vector<SqlValue> values(const std::vector<std::uint64_t>& ids) {
    std::vector<SqlValue> out;
    out.reserve(ids.size());
    for (std::uint64_t id : ids) {
        out.emplace_back(id);
    }
    return out;
}

// UTC "YYYY-MM-DD hh:mm:ss" of Unix seconds, as DATETIME columns of UTC times hold them
// (through gmtime_r: fmt would show a system_clock time in the local zone).
std::string utcText(std::int64_t unixSeconds) {
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions below: 0 seconds gives
    // "1970-01-01 00:00:00".
    const time_t secs = static_cast<time_t>(unixSeconds);
    struct tm utc {};
    gmtime_r(&secs, &utc);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", utc.tm_year + 1900, utc.tm_mon + 1,
                       utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

// grantOf reads these columns by index. The expiry is counted from the epoch with TIMESTAMPDIFF
// because UNIX_TIMESTAMP would take the stored UTC time as one in the connection's zone.
constexpr std::string_view kGrantColumns =
    "SELECT `id`, `group_id`, `role`, `account_id`, `actions`, "
    "TIMESTAMPDIFF(SECOND, '1970-01-01 00:00:00', `expires_at`) FROM `t_asset_grant`";

// NULL in role, account_id or expires_at leaves the field absent, which keeps "not set" apart from
// an empty text or 0.
AssetGrant grantOf(const ResultRow& row) {
    AssetGrant g;
    g.Id = number<std::uint64_t>(row.Cell(0));
    g.GroupId = number<std::uint64_t>(row.Cell(1));
    if (!row.Cell(2).isNull) {
        g.Role = std::string(row.Cell(2).Text());
    }
    if (!row.Cell(3).isNull) {
        g.AccountId = number<std::uint64_t>(row.Cell(3));
    }
    g.Actions = std::string(row.Cell(4).Text());
    if (!row.Cell(5).isNull) {
        g.ExpiresAt = number<std::int64_t>(row.Cell(5));
    }
    return g;
}

}  // namespace

// A group without members of this kind gets no key in the map, so callers look it up with find
// rather than at. The ids of each group come in ascending order.
Expected<std::map<std::uint64_t, std::vector<std::uint64_t>>> GroupMembers(
    MysqlPool& db, const std::vector<std::uint64_t>& groupIds, std::string_view kind) {
    std::map<std::uint64_t, std::vector<std::uint64_t>> members;
    if (groupIds.empty()) {
        return members;
    }
    std::vector<SqlValue> args = values(groupIds);
    // The kind goes last, as its mark follows the IN list.
    args.emplace_back(std::string(kind));
    auto err = db.Query(
        "SELECT `group_id`, `asset_id` FROM `t_asset_group_member` WHERE "
        "`group_id` IN (" +
            marks(groupIds.size()) + ") AND `kind` = ? ORDER BY `asset_id`",
        args, [&](const ResultRow& row) {
            members[number<std::uint64_t>(row.Cell(0))].push_back(
                number<std::uint64_t>(row.Cell(1)));
        });
    if (err.has_error()) {
        return err.error();
    }
    return members;
}

// The old members are deleted and the new ones inserted in one transaction. A retry starts again
// from the delete, and two empty lists simply leave the group without members.
Expected<> ReplaceGroupMembers(MysqlPool& db, std::uint64_t groupId,
                               const std::vector<std::uint64_t>& machines,
                               const std::vector<std::uint64_t>& dbs) {
    return transactRetried(db, [&](MysqlConn& conn) -> Expected<> {
        if (auto err =
                conn.Exec("DELETE FROM `t_asset_group_member` WHERE `group_id` = ?", {groupId});
            err.has_error()) {
            return err;
        }
        // The pairs hold pointers, so neither list is copied; both kinds share the insert below.
        for (const auto& [kind, ids] :
             {std::pair<std::string_view, const std::vector<std::uint64_t>*>{"machine", &machines},
              {"db", &dbs}}) {
            for (std::uint64_t id : *ids) {
                if (auto err = conn.Exec("INSERT INTO `t_asset_group_member` (`group_id`, `kind`, "
                                         "`asset_id`) VALUES (?, ?, ?)",
                                         {groupId, std::string(kind), id});
                    err.has_error()) {
                    return err;
                }
            }
        }
        return {};
    });
}

Expected<> RemoveAssetMemberships(MysqlPool& db, std::string_view kind, std::uint64_t assetId) {
    auto err = db.Exec("DELETE FROM `t_asset_group_member` WHERE `kind` = ? AND `asset_id` = ?",
                       {std::string(kind), assetId});
    // Without the table there are no memberships to remove, so this counts as success and removing
    // an asset works before the table exists.
    if (err.has_error() && base::model::IsNoSuchTable(err.error())) {
        return {};
    }
    return err;
}

// Members go first and the group's own row second, in one transaction. The result tells only about
// the group's row: leftover members of an unknown group are removed as well, yet the answer is
// false.
Expected<bool> DeleteAssetGroup(MysqlPool& db, std::uint64_t groupId) {
    bool deleted = false;
    auto err = transactRetried(db, [&](MysqlConn& conn) -> Expected<> {
        if (auto e =
                conn.Exec("DELETE FROM `t_asset_group_member` WHERE `group_id` = ?", {groupId});
            e.has_error()) {
            return e;
        }
        base::model::ExecResult result;
        if (auto e = conn.Exec("DELETE FROM `t_asset_group` WHERE `id` = ?", {groupId}, &result);
            e.has_error()) {
            return e;
        }
        // Set anew by each run, so after a retry it tells about the last run.
        deleted = result.affectedRows > 0;
        return {};
    });
    if (err.has_error()) {
        return err.error();
    }
    return deleted;
}

// Starts with all ids as missing and strikes out those the table has. The set also drops
// duplicates and sorts: for 7, 3, 3 with only 7 stored, the answer is 3. The table name becomes
// part of the statement's text, since a mark cannot stand for a name, so it has to be a fixed one
// chosen by the code.
Expected<std::vector<std::uint64_t>> MissingIds(MysqlPool& db, std::string_view table,
                                                const std::vector<std::uint64_t>& ids) {
    std::set<std::uint64_t> missing(ids.begin(), ids.end());
    if (missing.empty()) {
        return std::vector<std::uint64_t>{};
    }
    auto err = db.Query(
        "SELECT `id` FROM `" + std::string(table) + "` WHERE `id` IN (" + marks(ids.size()) + ")",
        values(ids),
        [&](const ResultRow& row) { missing.erase(number<std::uint64_t>(row.Cell(0))); });
    if (err.has_error()) {
        return err.error();
    }
    return std::vector<std::uint64_t>(missing.begin(), missing.end());
}

// A role row without an account does not count as held. One matching row is enough, hence the
// LIMIT.
Expected<bool> RoleHeld(MysqlPool& db, std::string_view role) {
    bool held = false;
    auto err =
        db.Query("SELECT 1 FROM `t_role` WHERE `name` = ? AND `account_id` IS NOT NULL LIMIT 1",
                 {std::string(role)}, [&](const ResultRow&) { held = true; });
    if (err.has_error()) {
        return err.error();
    }
    return held;
}

// Counted in the same way as the expiry in kGrantColumns, so the two can be compared directly,
// whatever the host's clock or the connection's zone.
Expected<std::int64_t> DbNow(MysqlPool& db) {
    std::int64_t now = 0;
    auto err = db.Query("SELECT TIMESTAMPDIFF(SECOND, '1970-01-01 00:00:00', UTC_TIMESTAMP())",
                        [&](const ResultRow& row) { now = number<std::int64_t>(row.Cell(0)); });
    if (err.has_error()) {
        return err.error();
    }
    return now;
}

// A groupId of 0 lists the grants of all groups. The total and the page come from two statements,
// so a grant saved between them may show in one and not in the other.
Expected<GrantPage> ListGrants(MysqlPool& db, std::uint64_t groupId, std::int64_t pageNum,
                               std::int64_t pageSize) {
    GrantPage page;
    const std::string where = groupId != 0 ? " WHERE `group_id` = ?" : "";
    std::vector<SqlValue> args;
    if (groupId != 0) {
        args.emplace_back(groupId);
    }
    auto err =
        db.Query("SELECT COUNT(*) FROM `t_asset_grant`" + where, args,
                 [&](const ResultRow& row) { page.Total = number<std::int64_t>(row.Cell(0)); });
    if (err.has_error()) {
        return err.error();
    }
    std::string limit;
    if (pageSize > 0) {
        // Pages count from 1: page 3 of 20 skips 40 rows, and page 0 or below is read as the
        // first. A pageSize of 0 or less sets no limit and gives every row.
        const std::int64_t offset = std::max<std::int64_t>(pageNum - 1, 0) * pageSize;
        limit = fmt::format(" LIMIT {}, {}", offset, pageSize);
    }
    // Uses the same condition and arguments as the count. Ordering by the unique id, highest
    // first, keeps rows from changing places between pages.
    err = db.Query(std::string(kGrantColumns) + where + " ORDER BY `id` DESC" + limit, args,
                   [&](const ResultRow& row) { page.List.push_back(grantOf(row)); });
    if (err.has_error()) {
        return err.error();
    }
    return page;
}

// Unlike in ListGrants, 0 is no wildcard here: it is compared as an ordinary group id.
Expected<std::int64_t> GrantCount(MysqlPool& db, std::uint64_t groupId) {
    std::int64_t count = 0;
    auto err = db.Query("SELECT COUNT(*) FROM `t_asset_grant` WHERE `group_id` = ?", {groupId},
                        [&](const ResultRow& row) { count = number<std::int64_t>(row.Cell(0)); });
    if (err.has_error()) {
        return err.error();
    }
    return count;
}

// An id without a row is no error: the result is then an empty optional.
Expected<std::optional<AssetGrant>> FindGrant(MysqlPool& db, std::uint64_t id) {
    std::optional<AssetGrant> found;
    auto err = db.Query(std::string(kGrantColumns) + " WHERE `id` = ?", {id},
                        [&](const ResultRow& row) { found = grantOf(row); });
    if (err.has_error()) {
        return err.error();
    }
    return found;
}

Expected<bool> SaveGrant(MysqlPool& db, AssetGrant& grant, const base::model::LoginAccount& by) {
    // An absent role, account or expiry is still bound, as an empty value, so an update replaces
    // what the row held instead of keeping it.
    const SqlValue role = grant.Role ? SqlValue(*grant.Role) : SqlValue();
    const SqlValue account = grant.AccountId ? SqlValue(*grant.AccountId) : SqlValue();
    const SqlValue expires = grant.ExpiresAt ? SqlValue(utcText(*grant.ExpiresAt)) : SqlValue();
    bool saved = false;
    auto err = transactRetried(db, [&](MysqlConn& conn) -> Expected<> {
        base::model::ExecResult result;
        Expected<> e;
        // Id 0 marks a grant that is not stored yet. The update leaves creator and create_time as
        // they were and sets only the modifier's columns beside the grant's own fields.
        if (grant.Id == 0) {
            e = conn.Exec(
                "INSERT INTO `t_asset_grant` (`create_time`, `creator_id`, `creator`, "
                "`update_time`, `modifier_id`, `modifier`, `group_id`, `role`, `account_id`, "
                "`actions`, `expires_at`) VALUES (NOW(), ?, ?, NOW(), ?, ?, ?, ?, ?, ?, ?)",
                {by.Id, by.Username, by.Id, by.Username, grant.GroupId, role, account,
                 grant.Actions, expires},
                &result);
        } else {
            e = conn.Exec(
                "UPDATE `t_asset_grant` SET `update_time` = NOW(), `modifier_id` = ?, "
                "`modifier` = ?, `group_id` = ?, `role` = ?, `account_id` = ?, `actions` = ?, "
                "`expires_at` = ? WHERE `id` = ?",
                {by.Id, by.Username, grant.GroupId, role, account, grant.Actions, expires,
                 grant.Id},
                &result);
        }
        if (e.has_error()) {
            return e;
        }
        if (grant.Id == 0) {
            grant.Id = result.lastInsertId;
            saved = true;
        } else {
            // An update that changed nothing affects no row: the caller checked that it exists.
            saved = true;
        }
        return {};
    });
    if (err.has_error()) {
        return err.error();
    }
    return saved;
}

// A single statement, so it needs no transaction of its own. False means that no row had the id,
// which lets the caller tell that apart from a database error.
Expected<bool> DeleteGrant(MysqlPool& db, std::uint64_t id) {
    base::model::ExecResult result;
    auto err = db.Exec("DELETE FROM `t_asset_grant` WHERE `id` = ?", {id}, &result);
    if (err.has_error()) {
        return err.error();
    }
    return result.affectedRows > 0;
}

}  // namespace devops::models
