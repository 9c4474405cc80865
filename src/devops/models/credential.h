#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/biz/error.h"
#include "base/model/json/record.h"
#include "base/model/persist/model.h"
#include "devops/models/secret_box.h"

namespace base::model {
class MysqlPool;
}

namespace devops::models {

inline constexpr std::string_view kCredentialPassword = "password";
inline constexpr std::string_view kCredentialKey = "key";

// An SSH login that machines share: a row of t_credential. Secret is the password or the
// private key, sealed like the machines' passwords, as is Passphrase; neither is ever answered
// or logged.
struct Credential : base::model::Model {
    std::string Name;
    std::string Kind;  // kCredentialPassword or kCredentialKey
    std::string Username;
    std::string Secret;
    std::string Passphrase;
    std::string PublicKey;  // the key's authorized_keys line; empty for a password

    static constexpr std::string_view JsonRename(std::string_view field) {
        return field == "Secret" || field == "Passphrase" ? "-" : "";
    }
};
OPS_RECORD(Credential, (base::model::Model), (Name, Kind, Username, Secret, Passphrase, PublicKey))

// What a credential's secret and passphrase are sealed for: its own row.
SecretBinding CredentialBinding(std::uint64_t id);

// The ids of the machines that log in with the credential, ascending.
base::biz::Expected<std::vector<std::uint64_t>> MachinesUsingCredential(base::model::MysqlPool& db,
                                                                        std::uint64_t id);
// The credential a machine logs in with; none when it uses its own password (or the column
// is not there: a database not migrated yet).
std::optional<std::uint64_t> CredentialOfMachine(base::model::MysqlPool& db,
                                                 std::uint64_t machineId);
// The credential row a machine logs in with; none when it uses its own password. Raises
// biz::Failure when the database fails or the machine names a credential that is gone.
std::optional<Credential> LoginCredentialOfMachine(base::model::MysqlPool& db,
                                                   std::uint64_t machineId);
// Sets the credential of a machine (none: its own password).
base::biz::Expected<> SetCredentialOfMachine(base::model::MysqlPool& db, std::uint64_t machineId,
                                             std::optional<std::uint64_t> credentialId);

}  // namespace devops::models
