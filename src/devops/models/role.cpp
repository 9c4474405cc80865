#include "devops/models/role.h"

#include <algorithm>
#include <charconv>

#include "base/model/mysql/mysql_pool.h"

namespace devops::models {

std::pair<bool, base::biz::MaybeError> HasRole(base::model::MysqlPool& db, std::uint64_t accountId,
                                               std::string_view role) {
    bool found = false;
    auto err = db.Query(
        "SELECT 1 FROM `t_role` WHERE `t_role`.`account_id` = ? AND `t_role`.`name` = ? LIMIT 1",
        {accountId, std::string(role)}, [&](const base::model::ResultRow&) { found = true; });
    return {found && !err, err};
}

std::pair<std::map<std::uint64_t, std::vector<std::string>>, base::biz::MaybeError> AllRoles(
    base::model::MysqlPool& db) {
    std::map<std::uint64_t, std::vector<std::string>> roles;
    auto err = db.Query(
        "SELECT `account_id`, `name` FROM `t_role` WHERE `account_id` IS NOT NULL AND `name` IS "
        "NOT NULL ORDER BY `account_id`, `name`",
        [&](const base::model::ResultRow& row) {
            std::string_view id = row.Cell(0).Text();
            std::uint64_t accountId = 0;
            std::from_chars(id.data(), id.data() + id.size(), accountId);
            roles[accountId].emplace_back(row.Cell(1).Text());
        });
    return {std::move(roles), err};
}

base::biz::MaybeError ReplaceRoles(base::model::MysqlPool& db, std::uint64_t accountId,
                                   const std::vector<std::string>& roles) {
    return db.Transact([&](base::model::MysqlConn& conn) -> base::biz::MaybeError {
        if (auto err = conn.Exec("DELETE FROM `t_role` WHERE `account_id` = ?", {accountId})) {
            return err;
        }
        for (const auto& role : roles) {
            if (auto err = conn.Exec("INSERT INTO `t_role` (`name`, `account_id`) VALUES (?, ?)",
                                     {role, accountId})) {
                return err;
            }
        }
        return std::nullopt;
    });
}

}  // namespace devops::models
