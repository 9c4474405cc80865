/*
 * Loads what a grant set is built from: the database's time, roles, group members and unexpired
 * grants. ReadGrants runs the four queries in that order within one Transact call, each filling
 * part of the same GrantRead. The first error ends the sequence and is returned in place of the
 * partly filled result, so a caller gets all four parts or none.
 */
#include "devops/access/grant_reader.h"

#include <charconv>
#include <string_view>

#include "base/model/mysql/mysql_errors.h"
#include "base/model/mysql/mysql_pool.h"

namespace devops::access {
namespace {

// Times as Unix seconds on the database's clock, whatever zone its session uses.
constexpr std::string_view kNow =
    "SELECT TIMESTAMPDIFF(SECOND, '1970-01-01 00:00:00', UTC_TIMESTAMP())";
// The row callback reads both cells without a null test, so rows with a NULL are kept out here.
constexpr std::string_view kRoles =
    "SELECT `account_id`, `name` FROM `t_role` WHERE `account_id` IS NOT NULL AND `name` IS NOT "
    "NULL";
// Only members whose machine or database still exists: the lists count what they can show.
constexpr std::string_view kMembers =
    "SELECT m.`group_id`, m.`kind`, m.`asset_id` FROM `t_asset_group_member` m WHERE "
    "(m.`kind` = 'machine' AND EXISTS (SELECT 1 FROM `t_machine` x WHERE x.`id` = m.`asset_id`)) "
    "OR (m.`kind` = 'db' AND EXISTS (SELECT 1 FROM `t_db` x WHERE x.`id` = m.`asset_id`))";
// The comparison is strict, so a grant expiring this very second is already left out. The expiry
// is still selected, in seconds from the same epoch as kNow, so that it can be compared with DbNow
// and the time that passes after it.
constexpr std::string_view kGrants =
    "SELECT `id`, `group_id`, `role`, `account_id`, `actions`, "
    "TIMESTAMPDIFF(SECOND, '1970-01-01 00:00:00', `expires_at`) FROM `t_asset_grant` "
    "WHERE `expires_at` IS NULL OR `expires_at` > UTC_TIMESTAMP()";

// Never throws: from_chars leaves out at 0 when the text has no leading digits or the value does
// not fit T. It stops at the first character that is not part of the number, so "12x" gives 12.
template <class T>
T number(const base::model::SqlCell& cell) {
    T out{};
    const std::string_view text = cell.Text();
    std::from_chars(text.data(), text.data() + text.size(), out);
    return out;
}

}  // namespace

// Lets the refresher tell absent tables, where it falls back to admins only, from other failures,
// where it keeps the last set.
bool IsMissingTable(const base::biz::Error& err) { return base::model::IsNoSuchTable(err); }

base::biz::Expected<GrantRead> ReadGrants(base::model::MysqlPool& db) {
    GrantRead read;
    auto err = db.Transact([&](base::model::MysqlConn& conn) -> base::biz::Expected<> {
        using base::model::ResultRow;
        if (auto e = conn.Query(
                kNow, {},
                [&](const ResultRow& row) { read.DbNow = number<std::int64_t>(row.Cell(0)); });
            e.has_error()) {
            return e;
        }
        if (auto e =
                conn.Query(kRoles, {},
                           [&](const ResultRow& row) {
                               // An account can have several role rows: the first creates its list
                               // and later ones append to it.
                               read.Tables.Roles[number<std::uint64_t>(row.Cell(0))].emplace_back(
                                   row.Cell(1).Text());
                           });
            e.has_error()) {
            return e;
        }
        if (auto e = conn.Query(kMembers, {},
                                [&](const ResultRow& row) {
                                    // ParseKind accepts only the exact lower-case names; a row
                                    // with any other kind is dropped without failing the read.
                                    if (auto kind = ParseKind(row.Cell(1).Text())) {
                                        read.Tables.Members.push_back(
                                            MemberRow{number<std::uint64_t>(row.Cell(0)), *kind,
                                                      number<std::uint64_t>(row.Cell(2))});
                                    }
                                });
            e.has_error()) {
            return e;
        }
        return conn.Query(kGrants, {}, [&](const ResultRow& row) {
            GrantRow g;
            g.Id = number<std::uint64_t>(row.Cell(0));
            g.GroupId = number<std::uint64_t>(row.Cell(1));
            g.Role = std::string(row.Cell(2).Text());
            // A NULL account becomes 0, so 0 in AccountId stands for a grant that names no
            // account.
            g.AccountId = row.Cell(3).isNull ? 0 : number<std::uint64_t>(row.Cell(3));
            g.Actions = ParseStoredActions(row.Cell(4).Text());
            // For a NULL expiry, which the query lets through as a grant without an end, ExpiresAt
            // keeps the value GrantRow starts with.
            if (!row.Cell(5).isNull) {
                g.ExpiresAt = number<std::int64_t>(row.Cell(5));
            }
            read.Tables.Grants.push_back(std::move(g));
        });
    });
    // Whatever the callbacks had already put into read is discarded here along with the failed
    // attempt.
    if (err.has_error()) {
        return err.error();
    }
    return read;
}

}  // namespace devops::access
