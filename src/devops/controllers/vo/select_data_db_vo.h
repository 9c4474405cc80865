#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/model/json/date_time.h"
#include "base/model/json/record.h"

namespace devops::controllers::vo {

// One row of the database list; a NULL column is null. No user name, password or network.
struct SelectDataDbVO {
    std::optional<std::int64_t> Id;
    std::optional<std::string> Name;
    std::optional<std::string> Host;
    std::optional<std::int64_t> Port;
    std::optional<std::string> Type;
    std::optional<std::string> Database;
    std::optional<base::model::DateTime> CreateTime;
    std::optional<std::string> Creator;
    std::optional<std::int64_t> CreatorId;
};
OPS_RECORD(SelectDataDbVO, (),
           (Id, Name, Host, Port, Type, Database, CreateTime, Creator, CreatorId))

}  // namespace devops::controllers::vo
