#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/model/json/record.h"
#include "base/model/persist/model.h"
#include "devops/models/secret_box.h"

namespace base::model {
class MysqlPool;
}

namespace devops::models {

// A managed machine reached over SSH: a row of t_machine, maintained outside the system and
// only read by it.
struct Machine : base::model::Model {
    std::string Name;
    std::string Ip;  // host name or address to connect to
    std::string Username;
    std::string Password;  // as entered; read only to log in, never in JSON, never logged
    std::int64_t Port = 0;

    static constexpr std::string_view JsonRename(std::string_view field) {
        return field == "Password" ? "-" : "";
    }
};
OPS_RECORD(Machine, (base::model::Model), (Name, Ip, Username, Password, Port))

// The t_machine row with this id, or nullopt when there is none. A failing application
// database raises biz::Failure.
std::optional<Machine> GetMachineById(base::model::MysqlPool& db, std::uint64_t id);

// What the machine's password is sealed for: its row and the address it logs in at.
SecretBinding SecretBindingOf(const Machine& m);

}  // namespace devops::models
