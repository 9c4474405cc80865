#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/biz/error.h"
#include "base/model/json/record.h"
#include "base/model/persist/model.h"
#include "devops/models/login_failure.h"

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

// A row that may log in under a user name, as read for the password check.
struct LoginCandidate {
    std::uint64_t id = 0;
    std::string username;
    std::optional<std::string> password;  // absent for a NULL column or a disabled account
    // The second (Unix, the database's clock) its token is issued at: the database's current
    // second, or the second after the account's latest token revocation when that is later,
    // so that a login right after a revocation gets a token that every instance accepts.
    std::int64_t tokenIssuedAt = 0;
};

// What a login reads in one statement: the rows whose username equals username by the
// database's comparison (so the stored spelling may differ in letter case), smallest id first,
// each with its token's issuing time, and the failures counted under counted's keys within
// windowSeconds (none read when counted is null).
struct LoginLookup {
    std::vector<LoginCandidate> Candidates;
    LoginFailureCounts Failures;
};

// The look-up of a login; the database's error when the statement fails (a missing
// t_login_failure among them: the caller decides whether to go on without the counts). Only
// the statement: the password check is MatchLoginAccount, so that a caller can bound the
// hashing without holding that bound across the database's answer.
// How a login reads: on a Galera node, after every write the cluster committed before
// (wsrep_sync_wait), so that a change made through another node a moment ago is seen.
enum class LoginRead { Local, AfterClusterWrites };

// AfterClusterWrites when the application database is a Galera node (wsrep_on), else Local;
// the database's error when it cannot tell.
base::biz::Expected<LoginRead> LoginReadOf(base::model::MysqlPool& db);

base::biz::Expected<LoginLookup> LookUpLogin(base::model::MysqlPool& db, std::string_view username,
                                             const LoginFailureKeys* counted,
                                             std::int64_t windowSeconds,
                                             LoginRead read = LoginRead::Local);

// The candidate that logs in with password: the first that is not disabled and whose stored
// password verifies (see VerifyPassword); a not-found error when none verifies. A user name
// no row has costs as much as a wrong password, so no timing tells them apart.
base::biz::Expected<LoginCandidate> MatchLoginAccount(std::vector<LoginCandidate> candidates,
                                                      std::string_view password);

}  // namespace devops::models
