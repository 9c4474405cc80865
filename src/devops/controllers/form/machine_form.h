#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/model/json/record.h"

namespace devops::controllers::form {

// The body of a machine's create or change. An empty password in a change keeps the stored
// one. The password never reaches the log (it is left out of the form's JSON).
struct MachineForm {
    std::string Name;
    std::string Ip;
    std::int64_t Port = 0;
    std::string Username;
    std::string Password;

    static constexpr std::string_view JsonRename(std::string_view field) {
        return field == "Password" ? "-" : "";
    }
};
OPS_RECORD(MachineForm, (), (Name, Ip, Port, Username, Password))

}  // namespace devops::controllers::form
