/*
 * Loads registered databases and keeps the link from each to the machine it is reached through, in
 * the nullable ssh_machine_id column of t_db. SshMachineOfDb and SetSshMachineOfDb read and write
 * that link for one database, and DbsThroughMachine follows it backwards from the machine.
 */
#include "devops/models/db.h"

#include <string>

#include "base/model/mysql/mysql_pool.h"
#include "devops/models/managed_record.h"

namespace devops::models {

std::optional<Db> GetDbById(base::model::MysqlPool& db, std::uint64_t id) {
    return RecordById<Db>(db, id);
}

std::optional<std::uint64_t> SshMachineOfDb(base::model::MysqlPool& db, std::uint64_t dbId) {
    std::optional<std::uint64_t> machine;
    auto err = db.Query("SELECT ssh_machine_id FROM t_db WHERE id = ?",
                        {base::model::SqlValue(dbId)}, [&](const base::model::ResultRow& row) {
                            // Stays empty for a NULL column, for an unknown dbId and, below, for a
                            // failed query, so none alone does not tell these apart.
                            if (!row.Cell(0).isNull) {
                                machine = std::stoull(std::string(row.Cell(0).Text()));
                            }
                        });
    if (err.has_error()) {
        return std::nullopt;
    }
    return machine;
}

base::biz::Expected<> SetSshMachineOfDb(base::model::MysqlPool& db, std::uint64_t dbId,
                                        std::optional<std::uint64_t> machineId) {
    using base::model::SqlValue;
    // NULL means a direct connection, and such rows never match the equality test in
    // DbsThroughMachine.
    return db.Exec("UPDATE t_db SET ssh_machine_id = ? WHERE id = ?",
                   {machineId ? SqlValue(*machineId) : SqlValue(nullptr), SqlValue(dbId)});
}

base::biz::Expected<std::vector<std::uint64_t>> DbsThroughMachine(base::model::MysqlPool& db,
                                                                  std::uint64_t machineId) {
    std::vector<std::uint64_t> dbs;
    auto err = db.Query("SELECT id FROM t_db WHERE ssh_machine_id = ? ORDER BY id",
                        {base::model::SqlValue(machineId)}, [&](const base::model::ResultRow& row) {
                            dbs.push_back(std::stoull(std::string(row.Cell(0).Text())));
                        });
    if (err.has_error()) {
        return err.error();
    }
    return dbs;
}

// Host and port are part of the binding, so changing either gives a different one for the same
// row, unlike CredentialBinding, which depends on the id only.
SecretBinding SecretBindingOf(const Db& d) { return {"t_db", d.Id, d.Host, d.Port}; }

}  // namespace devops::models
