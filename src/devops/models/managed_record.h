#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/biz/error.h"
#include "base/model/mysql/mysql_pool.h"
#include "base/model/persist/persist.h"

// Look-ups and writes shared by the management endpoints of machines, databases and accounts.
namespace devops::models {

// Whether a row of T's table other than exceptId holds value in column (compared by the
// database's collation, so letter case may not count); the database's error when the read
// fails. column is one of T's own column names, never outside input.
template <base::model::Record T>
std::pair<bool, base::biz::MaybeError> ValueTaken(base::model::MysqlPool& db,
                                                  std::string_view column, std::string_view value,
                                                  std::uint64_t exceptId) {
    using base::model::detail::Quote;
    const std::string table = Quote(base::model::TableName<T>());
    bool found = false;
    auto err = db.Query("SELECT 1 FROM " + table + " WHERE " + table + "." + Quote(column) +
                            " = ? AND " + table + ".`id` <> ? LIMIT 1",
                        {std::string(value), exceptId},
                        [&](const base::model::ResultRow&) { found = true; });
    return {found && !err, err};
}

// Deletes the row of T's table with this id; affected is false when there was none.
template <base::model::Record T>
base::biz::MaybeError DeleteById(base::model::MysqlPool& db, std::uint64_t id, bool& affected) {
    using base::model::detail::Quote;
    const std::string table = Quote(base::model::TableName<T>());
    base::model::ExecResult result;
    auto err = db.Exec("DELETE FROM " + table + " WHERE " + table + ".`id` = ?", {id}, &result);
    affected = !err && result.affectedRows > 0;
    return err;
}

}  // namespace devops::models
