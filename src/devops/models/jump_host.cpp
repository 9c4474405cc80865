/*
 * Keeps the jump_machine_id link between rows of t_machine, where each machine names at most one
 * other to be reached through, so links form chains. CheckJumpChain tests a proposed link against
 * the chains already stored and writes nothing; SetJumpOfMachine writes without checking, so the
 * check has to come first.
 */
#include "devops/models/jump_host.h"

#include <unordered_map>

#include "base/model/mysql/mysql_pool.h"

namespace devops::models {

using base::model::SqlValue;

std::optional<std::uint64_t> JumpOfMachine(base::model::MysqlPool& db, std::uint64_t machineId) {
    std::optional<std::uint64_t> jump;
    auto err = db.Query("SELECT jump_machine_id FROM t_machine WHERE id = ?", {SqlValue(machineId)},
                        [&](const base::model::ResultRow& row) {
                            if (!row.Cell(0).isNull) {
                                jump = std::stoull(std::string(row.Cell(0).Text()));
                            }
                        });
    if (err.has_error()) {
        return std::nullopt;
    }
    return jump;
}

base::biz::Expected<std::vector<std::uint64_t>> MachinesBehindJump(base::model::MysqlPool& db,
                                                                   std::uint64_t machineId) {
    std::vector<std::uint64_t> machines;
    auto err = db.Query("SELECT id FROM t_machine WHERE jump_machine_id = ? ORDER BY id",
                        {SqlValue(machineId)}, [&](const base::model::ResultRow& row) {
                            machines.push_back(std::stoull(std::string(row.Cell(0).Text())));
                        });
    if (err.has_error()) {
        return err.error();
    }
    return machines;
}

base::biz::Expected<> SetJumpOfMachine(base::model::MysqlPool& db, std::uint64_t machineId,
                                       std::optional<std::uint64_t> jumpMachineId) {
    // NULL ends the chain: CheckJumpChain loads only rows where the column is set.
    return db.Exec(
        "UPDATE t_machine SET jump_machine_id = ? WHERE id = ?",
        {jumpMachineId ? SqlValue(*jumpMachineId) : SqlValue(nullptr), SqlValue(machineId)});
}

base::biz::Expected<JumpChainProblem> CheckJumpChain(base::model::MysqlPool& db,
                                                     std::uint64_t machineId,
                                                     std::uint64_t jumpMachineId) {
    // The whole graph: a change lengthens the chains of the machines behind this one too.
    std::unordered_map<std::uint64_t, std::uint64_t> jumpOf;
    auto err =
        db.Query("SELECT id, jump_machine_id FROM t_machine WHERE jump_machine_id IS NOT NULL", {},
                 [&](const base::model::ResultRow& row) {
                     jumpOf[std::stoull(std::string(row.Cell(0).Text()))] =
                         std::stoull(std::string(row.Cell(1).Text()));
                 });
    if (err.has_error()) {
        return err.error();
    }
    if (machineId == jumpMachineId) {
        return JumpChainProblem::Loop;
    }
    // Puts the proposed link over the stored one, in memory only, so the walks see the graph as it
    // would become. Id 0 stands for a machine without a row and gets no entry, as 0 also marks the
    // end of a chain.
    if (machineId != 0) {
        jumpOf[machineId] = jumpMachineId;
    }
    // Follows the links from first until a machine has no jump. Coming back to start is a loop; a
    // loop further along that misses start is stopped by the hop limit and reported as TooLong. A
    // chain of exactly kMaxJumpHops jumps passes, and one more fails.
    auto walk = [&](std::uint64_t start, std::uint64_t first) {
        int hops = 0;
        for (std::uint64_t at = first; at != 0; ++hops) {
            if (at == start) {
                return JumpChainProblem::Loop;
            }
            if (hops >= kMaxJumpHops) {
                return JumpChainProblem::TooLong;
            }
            auto next = jumpOf.find(at);
            at = next == jumpOf.end() ? 0 : next->second;
        }
        return JumpChainProblem::None;
    };
    // Checked on its own first because machine 0 is not in the map, and so that a problem in this
    // machine's chain is the one reported.
    if (auto problem = walk(machineId, jumpMachineId); problem != JumpChainProblem::None) {
        return problem;
    }
    // With 3 already behind 2, giving 2 the jump 1 makes the chain of 3 two hops long, which only
    // a walk from 3 shows. A problem in a chain that does not involve this machine is returned
    // too.
    for (const auto& [id, jump] : jumpOf) {
        if (auto problem = walk(id, jump); problem != JumpChainProblem::None) {
            return problem;
        }
    }
    return JumpChainProblem::None;
}

}  // namespace devops::models
