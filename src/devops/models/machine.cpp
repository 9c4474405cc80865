/*
 * Loads t_machine rows through the shared RecordById and derives from a row the binding its
 * password is sealed with.
 */
#include "devops/models/machine.h"

#include "devops/models/managed_record.h"

namespace devops::models {

std::optional<Machine> GetMachineById(base::model::MysqlPool& db, std::uint64_t id) {
    return RecordById<Machine>(db, id);
}

SecretBinding SecretBindingOf(const Machine& m) { return {"t_machine", m.Id, m.Ip, m.Port}; }

}  // namespace devops::models
