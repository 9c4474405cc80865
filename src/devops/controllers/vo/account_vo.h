#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/model/json/date_time.h"
#include "base/model/json/record.h"

namespace devops::controllers::vo {

// One row of the account list; a NULL column is an absent field, written as null.
struct AccountVO {
    std::optional<std::int64_t> Id;
    std::optional<std::string> Username;
    std::optional<base::model::DateTime> CreateTime;
    std::optional<std::string> Creator;
    std::optional<std::int64_t> CreatorId;
};
OPS_RECORD(AccountVO, (), (Id, Username, CreateTime, Creator, CreatorId))

}  // namespace devops::controllers::vo
