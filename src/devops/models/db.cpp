/*
 * Looks up one t_db row through the shared RecordById template.
 */
#include "devops/models/db.h"

#include "devops/models/managed_record.h"

namespace devops::models {

std::optional<Db> GetDbById(base::model::MysqlPool& db, std::uint64_t id) {
    return RecordById<Db>(db, id);
}

}  // namespace devops::models
