/*
 * Links machines to the shared logins they use, through the nullable credential_id column of
 * t_machine. Reading goes in two steps: CredentialOfMachine gets the id, then
 * LoginCredentialOfMachine loads the row it names. SetCredentialOfMachine writes the same column,
 * and MachinesUsingCredential searches it the other way round.
 */
#include "devops/models/credential.h"

#include "base/biz/failure.h"
#include "base/model/mysql/mysql_pool.h"
#include "devops/models/managed_record.h"

namespace devops::models {

using base::model::SqlValue;

// Built from the id alone, so renaming the credential or changing its username leaves the binding
// the same.
SecretBinding CredentialBinding(std::uint64_t id) { return {"t_credential", id, "", 0}; }

base::biz::Expected<std::vector<std::uint64_t>> MachinesUsingCredential(base::model::MysqlPool& db,
                                                                        std::uint64_t id) {
    std::vector<std::uint64_t> machines;
    auto err = db.Query("SELECT id FROM t_machine WHERE credential_id = ? ORDER BY id",
                        {SqlValue(id)}, [&](const base::model::ResultRow& row) {
                            machines.push_back(std::stoull(std::string(row.Cell(0).Text())));
                        });
    if (err.has_error()) {
        return err.error();
    }
    return machines;
}

std::optional<std::uint64_t> CredentialOfMachine(base::model::MysqlPool& db,
                                                 std::uint64_t machineId) {
    std::optional<std::uint64_t> credential;
    auto err = db.Query("SELECT credential_id FROM t_machine WHERE id = ?", {SqlValue(machineId)},
                        [&](const base::model::ResultRow& row) {
                            // A NULL column leaves the result empty, as does a machine id with no
                            // row; stoull must not see a NULL cell, as it throws on text that is
                            // no number.
                            if (!row.Cell(0).isNull) {
                                credential = std::stoull(std::string(row.Cell(0).Text()));
                            }
                        });
    if (err.has_error()) {
        return std::nullopt;
    }
    return credential;
}

std::optional<Credential> LoginCredentialOfMachine(base::model::MysqlPool& db,
                                                   std::uint64_t machineId) {
    auto id = CredentialOfMachine(db, machineId);
    if (!id) {
        return std::nullopt;
    }
    // An id without its row is raised instead of returned as none, because none tells the caller
    // that the machine uses its own password.
    auto credential = RecordById<Credential>(db, *id);
    if (!credential) {
        throw base::biz::Failure("the credential of machine " + std::to_string(machineId) +
                                 " is gone");
    }
    return credential;
}

base::biz::Expected<> SetCredentialOfMachine(base::model::MysqlPool& db, std::uint64_t machineId,
                                             std::optional<std::uint64_t> credentialId) {
    // None is stored as NULL, which CredentialOfMachine reads back as none; a stored 0 would come
    // back as a set id.
    return db.Exec(
        "UPDATE t_machine SET credential_id = ? WHERE id = ?",
        {credentialId ? SqlValue(*credentialId) : SqlValue(nullptr), SqlValue(machineId)});
}

}  // namespace devops::models
