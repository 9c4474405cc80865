/*
 * Reads and writes the rows of t_account, binding outside values through placeholders rather than
 * pasting them into the SQL. The two reads share one SELECT text and one row mapper, so their
 * results always have the same shape. Creation is a single INSERT, while change and removal run
 * several statements on the one connection that Transact passes in, which puts RevokeTokens in the
 * same transaction as the row it concerns. Database errors go back to the caller as values.
 */
#include "devops/models/account_admin.h"

#include <charconv>

#include "base/model/json/date_time.h"
#include "base/model/mysql/mysql_pool.h"
#include "devops/models/token_revocation.h"

namespace devops::models {
namespace {

using base::biz::Expected;

// accountOf reads these columns by position, so a change of their order or number must be made
// there too.
constexpr std::string_view kSelect = "SELECT `id`, `username`, `status` FROM `t_account`";

ManagedAccount accountOf(const base::model::ResultRow& row) {
    ManagedAccount a;
    std::string_view id = row.Cell(0).Text();
    // When the text is not a number, from_chars leaves its target untouched, so Id keeps its
    // default of 0.
    std::from_chars(id.data(), id.data() + id.size(), a.Id);
    a.Username = std::string(row.Cell(1).Text());
    // A NULL status stays an empty optional, since turning it into 0 would show an enabled account
    // as disabled.
    if (!row.Cell(2).isNull) {
        std::string_view status = row.Cell(2).Text();
        std::int64_t value = 0;
        std::from_chars(status.data(), status.data() + status.size(), value);
        a.Status = value;
    }
    return a;
}

}  // namespace

Expected<std::optional<ManagedAccount>> FindManagedAccount(base::model::MysqlPool& db,
                                                           std::uint64_t id) {
    std::optional<ManagedAccount> found;
    // The callback runs only when a row matches, so an unknown id ends as success with an empty
    // optional, distinct from a failed read.
    auto err = db.Query(std::string(kSelect) + " WHERE `id` = ?", {id},
                        [&](const base::model::ResultRow& row) { found = accountOf(row); });
    if (err.has_error()) {
        return err.error();
    }
    return found;
}

Expected<std::vector<ManagedAccount>> ListManagedAccounts(base::model::MysqlPool& db) {
    std::vector<ManagedAccount> accounts;
    auto err =
        db.Query(std::string(kSelect) + " ORDER BY `id`",
                 [&](const base::model::ResultRow& row) { accounts.push_back(accountOf(row)); });
    if (err.has_error()) {
        return err.error();
    }
    return accounts;
}

Expected<std::uint64_t> CreateManagedAccount(base::model::MysqlPool& db,
                                             const std::string& username,
                                             const std::string& passwordHash,
                                             const base::model::LoginAccount& by) {
    base::model::ExecResult result;
    // One clock reading serves both columns, so a new row starts with equal create_time and
    // update_time.
    auto now = base::model::DateTime::Now();
    auto err = db.Exec(
        "INSERT INTO `t_account` (`create_time`, `creator_id`, `creator`, `update_time`, "
        "`modifier_id`, `modifier`, `username`, `password`, `status`) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1)",
        {now, by.Id, by.Username, now, by.Id, by.Username, username, passwordHash}, &result);
    if (err.has_error()) {
        return err.error();
    }
    return result.lastInsertId;
}

Expected<> ChangeManagedAccount(base::model::MysqlPool& db, std::uint64_t id,
                                const AccountChange& change, const base::model::LoginAccount& by) {
    return db.Transact([&](base::model::MysqlConn& conn) -> Expected<> {
        // Placeholders are matched by position, so each piece added to the SET list must push its
        // value at the same moment. With both fields present the values are time, modifier id,
        // modifier name, hash, status, then the account id.
        std::string sets = "`update_time` = ?, `modifier_id` = ?, `modifier` = ?";
        std::vector<base::model::SqlValue> values{base::model::DateTime::Now(), by.Id, by.Username};
        if (change.PasswordHash) {
            sets += ", `password` = ?";
            values.emplace_back(*change.PasswordHash);
        }
        if (change.Status) {
            sets += ", `status` = ?";
            values.emplace_back(*change.Status);
        }
        // The id goes last because the WHERE placeholder follows the whole SET list.
        values.emplace_back(id);
        if (auto err = conn.Exec("UPDATE `t_account` SET " + sets + " WHERE `id` = ?", values);
            err.has_error()) {
            return err;
        }
        // An empty optional never equals 0, so an absent Status does not revoke by itself. Setting
        // only Status 1 skips the revocation too.
        if (change.PasswordHash || change.Status == 0) {
            return RevokeTokens(conn, id);
        }
        return {};
    });
}

Expected<bool> RemoveManagedAccount(base::model::MysqlPool& db, std::uint64_t id) {
    // Declared outside the lambda because the transaction's own result carries only success or an
    // error.
    bool affected = false;
    auto removed = db.Transact([&](base::model::MysqlConn& conn) -> Expected<> {
        base::model::ExecResult result;
        if (auto err = conn.Exec("DELETE FROM `t_account` WHERE `id` = ?", {id}, &result);
            err.has_error()) {
            return err;
        }
        // Deleting no row is not an error: the roles are still cleared and the tokens revoked, and
        // the caller gets false.
        affected = result.affectedRows > 0;
        if (auto err = conn.Exec("DELETE FROM `t_role` WHERE `account_id` = ?", {id});
            err.has_error()) {
            return err;
        }
        return RevokeTokens(conn, id);
    });
    if (removed.has_error()) {
        return removed.error();
    }
    return affected;
}

}  // namespace devops::models
