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

// A registered database: a row of t_db, maintained outside the system and only read by it.
struct Db : base::model::Model {
    std::string Name;
    std::string Type;  // only "mysql" is served
    std::string Host;
    std::int64_t Port = 0;
    std::string Network;  // "tcp"; empty means tcp
    std::string Username;
    std::string Password;  // read only to connect; never in JSON, never logged
    std::string Database;

    static constexpr std::string_view JsonRename(std::string_view field) {
        return field == "Password" ? "-" : "";
    }
};
OPS_RECORD(Db, (base::model::Model),
           (Name, Type, Host, Port, Network, Username, Password, Database))

// The t_db row with this id, or nullopt when there is none (id 0 names no row). A failing
// application database raises biz::Failure.
std::optional<Db> GetDbById(base::model::MysqlPool& db, std::uint64_t id);

// The machine a database is reached through; none when it is reached directly (or the column
// is not there: a database not migrated yet).
std::optional<std::uint64_t> SshMachineOfDb(base::model::MysqlPool& db, std::uint64_t dbId);
// Sets the machine a database is reached through (none: directly).
base::biz::Expected<> SetSshMachineOfDb(base::model::MysqlPool& db, std::uint64_t dbId,
                                        std::optional<std::uint64_t> machineId);
// The ids of the databases reached through machineId, ascending.
base::biz::Expected<std::vector<std::uint64_t>> DbsThroughMachine(base::model::MysqlPool& db,
                                                                  std::uint64_t machineId);

// What the database's password is sealed for: its row and the address it logs in at.
SecretBinding SecretBindingOf(const Db& d);

}  // namespace devops::models
