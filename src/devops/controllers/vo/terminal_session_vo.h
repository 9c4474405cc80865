#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/model/json/date_time.h"
#include "base/model/json/record.h"

namespace devops::controllers::vo {

// One row of the terminal session list; EndTime is absent (null) while the session runs.
struct TerminalSessionVO {
    std::optional<std::int64_t> Id;
    std::optional<std::string> Username;
    std::optional<std::int64_t> MachineId;
    std::optional<std::string> MachineName;
    std::optional<std::string> ClientAddress;
    std::optional<base::model::DateTime> StartTime;
    std::optional<base::model::DateTime> EndTime;
    std::optional<std::int64_t> BytesIn;
    std::optional<std::int64_t> BytesOut;
};
OPS_RECORD(TerminalSessionVO, (),
           (Id, Username, MachineId, MachineName, ClientAddress, StartTime, EndTime, BytesIn,
            BytesOut))

}  // namespace devops::controllers::vo
