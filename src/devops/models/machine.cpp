#include "devops/models/machine.h"

#include "base/biz/failure.h"
#include "base/model/persist/persist.h"

namespace devops::models {

std::optional<Machine> GetMachineById(base::model::MysqlPool& db, std::uint64_t id) {
    // With no id set the look-up would take any row.
    if (id == 0) {
        return std::nullopt;
    }
    Machine machine;
    machine.Id = id;
    if (auto err = base::model::GetBy(db, machine)) {
        // Only a missing row is "none"; a failing database is a server error.
        if (!err->IsNotFound()) {
            throw base::biz::Failure(err->Message());
        }
        return std::nullopt;
    }
    return machine;
}

}  // namespace devops::models
