#pragma once

#include <cstdint>
#include <string>

#include "base/model/json/record.h"

namespace base::model {

// The caller's identity, taken from a valid access token.
struct LoginAccount {
    std::uint64_t Id = 0;
    std::string Username;
};
OPS_RECORD(LoginAccount, (), (Id, Username))

}  // namespace base::model
