#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/model/json/date_time.h"
#include "base/model/json/record.h"

namespace devops::controllers::vo {

// One row of the machine list; a NULL column is an absent field, written as null. The
// password is never part of it.
struct MachineVO {
    std::optional<std::int64_t> Id;
    std::optional<std::string> Name;
    std::optional<std::string> Username;
    std::optional<std::string> Ip;
    std::optional<std::int64_t> Port;
    std::optional<base::model::DateTime> CreateTime;
    std::optional<std::string> Creator;
    std::optional<std::int64_t> CreatorId;
};
OPS_RECORD(MachineVO, (), (Id, Name, Username, Ip, Port, CreateTime, Creator, CreatorId))

}  // namespace devops::controllers::vo
