#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/model/json/date_time.h"
#include "base/model/json/record.h"

namespace devops::controllers::vo {

// One machine's state in GET /api/machine-status: what the last connection attempt of this
// instance found. Cause and checkedAt are null while the state is "unknown"; cause is null
// when reachable.
struct MachineStatusVO {
    std::uint64_t MachineId = 0;
    std::string State;
    std::optional<std::string> Cause;
    std::optional<base::model::DateTime> CheckedAt;  // UTC
};
OPS_RECORD(MachineStatusVO, (), (MachineId, State, Cause, CheckedAt))

}  // namespace devops::controllers::vo
