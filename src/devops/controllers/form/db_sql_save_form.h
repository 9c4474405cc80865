#pragma once

#include <cstdint>
#include <string>

#include "base/model/json/record.h"

namespace devops::controllers::form {

// The body of the save-SQL request. Keys match the field names, ignoring letter case; the
// operation log writes it as {"Sql":…,"Type":…}.
struct DbSqlSaveForm {
    std::string Sql;
    std::int64_t Type = 0;

    static constexpr bool kJsonFieldNames = true;
};
OPS_RECORD(DbSqlSaveForm, (), (Sql, Type))

}  // namespace devops::controllers::form
