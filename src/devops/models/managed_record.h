#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/biz/error.h"
#include "base/biz/failure.h"
#include "base/model/mysql/mysql_pool.h"
#include "base/model/persist/persist.h"

// Look-ups and writes shared by the records of machines, databases and accounts.
namespace devops::models {

// The row of T's table with this id, or nullopt when there is none (id 0 names no row: an
// all-zero example would match any). A failing application database raises biz::Failure.
template <base::model::Record T>
std::optional<T> RecordById(base::model::MysqlPool& db, std::uint64_t id) {
    if (id == 0) {
        return std::nullopt;
    }
    T record;
    record.Id = id;
    if (auto err = base::model::GetBy(db, record); err.has_error()) {
        // Only a missing row is "none"; a failing database is a server error.
        if (!err.error().IsNotFound()) {
            throw base::biz::Failure(err.error().Message());
        }
        return std::nullopt;
    }
    return record;
}

// Whether a row of T's table other than exceptId holds value in column (compared by the
// database's collation, so letter case may not count); the database's error when the read
// fails. column is one of T's own column names, never outside input.
template <base::model::Record T>
base::biz::Expected<bool> ValueTaken(base::model::MysqlPool& db, std::string_view column,
                                     std::string_view value, std::uint64_t exceptId) {
    using base::model::detail::Quote;
    const std::string table = Quote(base::model::TableName<T>());
    bool found = false;
    auto err = db.Query("SELECT 1 FROM " + table + " WHERE " + table + "." + Quote(column) +
                            " = ? AND " + table + ".`id` <> ? LIMIT 1",
                        {std::string(value), exceptId},
                        [&](const base::model::ResultRow&) { found = true; });
    if (err.has_error()) {
        return err.error();
    }
    return found;
}

// Deletes the row of T's table with this id; false when there was none.
template <base::model::Record T>
base::biz::Expected<bool> DeleteById(base::model::MysqlPool& db, std::uint64_t id) {
    using base::model::detail::Quote;
    const std::string table = Quote(base::model::TableName<T>());
    base::model::ExecResult result;
    auto err = db.Exec("DELETE FROM " + table + " WHERE " + table + ".`id` = ?", {id}, &result);
    if (err.has_error()) {
        return err.error();
    }
    return result.affectedRows > 0;
}

}  // namespace devops::models
