#pragma once

#include <string>

#include "base/model/json/record.h"

namespace devops::controllers::form {

// The body of the login request. Keys match the field names, ignoring letter case.
struct LoginForm {
    std::string Username;
    std::string Password;

    static constexpr bool kJsonFieldNames = true;
};
OPS_RECORD(LoginForm, (), (Username, Password))

}  // namespace devops::controllers::form
