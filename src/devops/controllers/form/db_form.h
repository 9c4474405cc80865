#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/model/json/record.h"

namespace devops::controllers::form {

// The body of a registered database's create or change. An empty password in a change keeps
// the stored one. The password never reaches the log (it is left out of the form's JSON).
struct DbForm {
    std::string Name;
    std::string Type;
    std::string Host;
    std::int64_t Port = 0;
    std::string Network;
    std::string Username;
    std::string Password;
    std::string Database;

    static constexpr std::string_view JsonRename(std::string_view field) {
        return field == "Password" ? "-" : "";
    }
};
OPS_RECORD(DbForm, (), (Name, Type, Host, Port, Network, Username, Password, Database))

}  // namespace devops::controllers::form
