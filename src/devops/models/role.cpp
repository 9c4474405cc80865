/*
 * Reads and rewrites the account-to-role rows of t_role. The three readers collect rows through a
 * query callback into a local result and hand it back only when the whole query succeeded, so a
 * failed read never looks like an empty or partial answer. The one writer swaps an account's full
 * set of rows inside a transaction.
 */
#include "devops/models/role.h"

#include <algorithm>
#include <charconv>

#include "base/model/mysql/mysql_pool.h"

namespace devops::models {

base::biz::Expected<bool> HasRole(base::model::MysqlPool& db, std::uint64_t accountId,
                                  std::string_view role) {
    // Compared here, byte for byte: the table's collation would take "ADMIN" or "admin " for
    // "admin".
    bool found = false;
    auto err = db.Query("SELECT `t_role`.`name` FROM `t_role` WHERE `t_role`.`account_id` = ?",
                        {accountId}, [&](const base::model::ResultRow& row) {
                            // Once true, found stays true, so later rows with other names cannot
                            // undo a match; a NULL name matches nothing.
                            found = found || (!row.Cell(0).isNull && row.Cell(0).Text() == role);
                        });
    if (err.has_error()) {
        return err.error();
    }
    return found;
}

base::biz::Expected<std::vector<std::string>> RoleNames(base::model::MysqlPool& db) {
    std::vector<std::string> names;
    // BINARY makes DISTINCT and the sort work on bytes: "Admin" and "admin" stay two names, with
    // "Admin" first.
    auto err = db.Query(
        "SELECT DISTINCT BINARY `name` FROM `t_role` WHERE `name` IS NOT NULL ORDER BY 1",
        [&](const base::model::ResultRow& row) { names.emplace_back(row.Cell(0).Text()); });
    if (err.has_error()) {
        return err.error();
    }
    return names;
}

base::biz::Expected<std::map<std::uint64_t, std::vector<std::string>>> AllRoles(
    base::model::MysqlPool& db) {
    std::map<std::uint64_t, std::vector<std::string>> roles;
    auto err = db.Query(
        "SELECT `account_id`, `name` FROM `t_role` WHERE `account_id` IS NOT NULL AND `name` IS "
        "NOT NULL ORDER BY `account_id`, `name`",
        [&](const base::model::ResultRow& row) {
            std::string_view id = row.Cell(0).Text();
            // The id arrives as text; from_chars leaves the variable untouched when it cannot
            // parse, hence the zero start.
            std::uint64_t accountId = 0;
            std::from_chars(id.data(), id.data() + id.size(), accountId);
            roles[accountId].emplace_back(row.Cell(1).Text());
        });
    if (err.has_error()) {
        return err.error();
    }
    return roles;
}

base::biz::Expected<> ReplaceRoles(base::model::MysqlPool& db, std::uint64_t accountId,
                                   const std::vector<std::string>& roles) {
    // The delete must run first, as it takes every row of the account, new ones included. An empty
    // list leaves the account with no roles.
    return db.Transact([&](base::model::MysqlConn& conn) -> base::biz::Expected<> {
        if (auto err = conn.Exec("DELETE FROM `t_role` WHERE `account_id` = ?", {accountId});
            err.has_error()) {
            return err;
        }
        for (const auto& role : roles) {
            if (auto err = conn.Exec("INSERT INTO `t_role` (`name`, `account_id`) VALUES (?, ?)",
                                     {role, accountId});
                err.has_error()) {
                return err;
            }
        }
        return {};
    });
}

}  // namespace devops::models
