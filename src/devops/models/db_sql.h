#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/model/json/record.h"
#include "base/model/persist/model.h"

namespace devops::models {

// A saved SQL text of one user (CreatorId) for one registered database: a row of t_db_sql.
struct DbSql : base::model::Model {
    std::uint64_t DbId = 0;  // t_db.id
    std::int64_t Type = 0;   // kind of text; the fetch reads kind 1
    std::string Sql;

    static constexpr std::string_view JsonRename(std::string_view field) {
        return field == "DbId" ? "db_id" : "";
    }
};
OPS_RECORD(DbSql, (base::model::Model), (DbId, Type, Sql))

}  // namespace devops::models
