#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/biz/error.h"

namespace base::model {
class MysqlPool;
}

namespace devops::models {

// The most jump hosts a machine may sit behind, one behind another.
inline constexpr int kMaxJumpHops = 3;

// The jump host a machine is reached through; none when it is reached directly (or the column
// is not there: a database not migrated yet).
std::optional<std::uint64_t> JumpOfMachine(base::model::MysqlPool& db, std::uint64_t machineId);
// The ids of the machines reached through machineId directly, ascending.
base::biz::Expected<std::vector<std::uint64_t>> MachinesBehindJump(base::model::MysqlPool& db,
                                                                   std::uint64_t machineId);
// Sets the jump host of a machine (none: reached directly).
base::biz::Expected<> SetJumpOfMachine(base::model::MysqlPool& db, std::uint64_t machineId,
                                       std::optional<std::uint64_t> jumpMachineId);

enum class JumpChainProblem { None, Loop, TooLong };
// What would be wrong with every machine's chain of jump hosts once machineId (0: a machine not
// saved yet) were reached through jumpMachineId: a loop, or a chain of more than kMaxJumpHops.
base::biz::Expected<JumpChainProblem> CheckJumpChain(base::model::MysqlPool& db,
                                                     std::uint64_t machineId,
                                                     std::uint64_t jumpMachineId);

}  // namespace devops::models
