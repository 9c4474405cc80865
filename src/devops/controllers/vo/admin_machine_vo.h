#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/model/json/date_time.h"
#include "base/model/json/record.h"

namespace devops::controllers::vo {

// A machine's row for the management page, without its password: with the credential it logs
// in with and the jump host it is reached through (null for none).
struct AdminMachineVO {
    std::uint64_t Id = 0;
    std::optional<base::model::DateTime> CreateTime;
    std::string Creator;
    std::optional<base::model::DateTime> UpdateTime;
    std::string Modifier;
    std::string Name;
    std::string Ip;
    std::int64_t Port = 0;
    std::string Username;
    std::optional<std::uint64_t> CredentialId;
    std::optional<std::uint64_t> JumpMachineId;
};
OPS_RECORD(AdminMachineVO, (),
           (Id, CreateTime, Creator, UpdateTime, Modifier, Name, Ip, Port, Username, CredentialId,
            JumpMachineId))

}  // namespace devops::controllers::vo
