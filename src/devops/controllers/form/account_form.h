#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/model/json/record.h"

namespace devops::controllers::form {

// The body of an account's create (username, password) or change (password, status). A
// status left out stays kStatusAbsent. The password never reaches the log.
struct AccountForm {
    static constexpr std::int64_t kStatusAbsent = -1;

    std::string Username;
    std::string Password;
    std::int64_t Status = kStatusAbsent;

    static constexpr std::string_view JsonRename(std::string_view field) {
        return field == "Password" ? "-" : "";
    }
};
OPS_RECORD(AccountForm, (), (Username, Password, Status))

}  // namespace devops::controllers::form
