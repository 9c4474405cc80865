#include "devops/models/db.h"

#include "devops/models/managed_record.h"

namespace devops::models {

std::optional<Db> GetDbById(base::model::MysqlPool& db, std::uint64_t id) {
    return RecordById<Db>(db, id);
}

SecretBinding SecretBindingOf(const Db& d) { return {"t_db", d.Id, d.Host, d.Port}; }

}  // namespace devops::models
