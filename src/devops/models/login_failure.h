#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/biz/error.h"

namespace base::model {
class MysqlPool;
}

// Failed logins counted in t_login_failure, shared by every instance; each key's window starts
// at its first failure on the database's clock.
namespace devops::models {

// The keys one login attempt is counted under.
struct LoginFailureKeys {
    std::string Address;  // the client address
    std::string User;     // the user name as compared (ASCII letters in lower case, bounded)
    std::string Pair;     // the user name and the address together

    // The keys of a login of username from address.
    static LoginFailureKeys Of(std::string_view username, std::string_view address);
};

// Failures of each key within its window, read with the candidate rows (LoginLookup).
struct LoginFailureCounts {
    std::int64_t Address = 0;
    std::int64_t Pair = 0;
    std::int64_t User = 0;
};

// Counts one failure under each key; a key whose window (windowSeconds) has passed starts a
// new one. Retried on deadlocks and certification conflicts.
base::biz::Expected<> RecordLoginFailure(base::model::MysqlPool& db, const LoginFailureKeys& keys,
                                         std::int64_t windowSeconds);

// Forgets the failures of the pair (after its success).
base::biz::Expected<> ClearLoginFailures(base::model::MysqlPool& db, const LoginFailureKeys& keys);

// Whether err, from a statement that reads t_login_failure, failed for want of that table
// (limits are off then).
bool IsMissingLoginFailureTable(base::model::MysqlPool& db, const base::biz::Error& err);

// Deletes rows whose window has passed.
base::biz::Expected<> PurgeLoginFailures(base::model::MysqlPool& db, std::int64_t windowSeconds);

}  // namespace devops::models
