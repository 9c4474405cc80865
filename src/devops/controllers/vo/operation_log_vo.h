#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/model/json/date_time.h"
#include "base/model/json/record.h"

namespace devops::controllers::vo {

// One row of the operation log list; a NULL column (uid, durationMs) is written as null.
struct OperationLogVO {
    std::optional<std::int64_t> Id;
    std::optional<base::model::DateTime> Time;
    std::optional<std::string> Level;
    std::optional<std::int64_t> Uid;
    std::optional<std::string> Uname;
    std::optional<std::string> Method;
    std::optional<std::string> Path;
    std::optional<std::string> ClientAddress;
    std::optional<std::string> Description;
    std::optional<std::int64_t> DurationMs;
    std::optional<std::string> Param;
    std::optional<std::string> Message;
};
OPS_RECORD(OperationLogVO, (),
           (Id, Time, Level, Uid, Uname, Method, Path, ClientAddress, Description, DurationMs,
            Param, Message))

}  // namespace devops::controllers::vo
