#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/biz/error.h"
#include "base/model/json/record.h"
#include "base/model/persist/model.h"

namespace base::model {
class MysqlPool;
}

namespace devops::models {

// A row of t_account. Rows are maintained outside the system; it only reads them.
struct Account : base::model::Model {
    std::string Username;
    // As stored: a crypt(3) hash, or (older rows) the password as typed. Never in JSON.
    std::string Password;
    // 0: disabled, the account cannot log in; NULL or 1: enabled.
    std::int8_t Status = 0;

    static constexpr std::string_view JsonRename(std::string_view field) {
        return field == "Password" ? "-" : "";
    }
};
OPS_RECORD(Account, (base::model::Model), (Username, Password, Status))

// The account that logs in as username with password: among the rows whose username equals
// it by the database's comparison (so the stored spelling may differ in letter case),
// smallest id first, the first that is not disabled and whose stored password verifies (see
// VerifyPassword). Fills
// Id, Username (as stored) and Password of `out`. A not-found error when none verifies, the
// database's error when the statement fails; `out` is untouched then.
base::biz::Expected<> FindLoginAccount(base::model::MysqlPool& db, std::string_view username,
                                       std::string_view password, Account& out);

}  // namespace devops::models
