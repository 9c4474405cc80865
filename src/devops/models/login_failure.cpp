#include "devops/models/login_failure.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/model/mysql/missing_table.h"
#include "base/model/mysql/mysql_errors.h"
#include "base/model/mysql/mysql_pool.h"

namespace devops::models {
namespace {

// Longest part of a user name that counts as its key: names longer than any account's are
// still one key each, without holding the whole text.
constexpr std::size_t kMaxUserKey = 256;
constexpr int kConflictRetries = 3;

// MySQL's ON DUPLICATE KEY UPDATE assigns left to right: failures is updated first, and a
// count that started again moves its window.
constexpr std::string_view kRecord =
    "INSERT INTO `t_login_failure` (`scope`, `name`, `window_start`, `failures`) VALUES "
    "('address', ?, UTC_TIMESTAMP(), 1), ('user', ?, UTC_TIMESTAMP(), 1), "
    "('user-address', ?, UTC_TIMESTAMP(), 1) ON DUPLICATE KEY UPDATE "
    "`failures` = IF(`window_start` > UTC_TIMESTAMP() - INTERVAL ? SECOND, `failures` + 1, 1), "
    "`window_start` = IF(`failures` = 1, UTC_TIMESTAMP(), `window_start`)";

// 1213: deadlock, or a certification conflict on a Galera cluster; the statement may run again.
bool conflicted(const base::biz::Expected<>& result) {
    return result.has_error() && base::model::IsConflict(result.error());
}

base::biz::Expected<> execRetried(base::model::MysqlPool& db, std::string_view sql,
                                  const std::vector<base::model::SqlValue>& args) {
    base::biz::Expected<> result = db.Exec(sql, args);
    for (int attempt = 1; attempt <= kConflictRetries && conflicted(result); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10 << attempt));
        result = db.Exec(sql, args);
    }
    return result;
}

}  // namespace

LoginFailureKeys LoginFailureKeys::Of(std::string_view username, std::string_view address) {
    // The database compares user names without regard to ASCII letter case; so do the keys.
    std::string user(username.substr(0, kMaxUserKey));
    std::transform(user.begin(), user.end(), user.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    LoginFailureKeys keys;
    keys.Address = std::string(address);
    keys.Pair = user + '\n' + keys.Address;
    keys.User = std::move(user);
    return keys;
}

base::biz::Expected<> RecordLoginFailure(base::model::MysqlPool& db, const LoginFailureKeys& keys,
                                         std::int64_t windowSeconds) {
    return execRetried(db, kRecord, {keys.Address, keys.User, keys.Pair, windowSeconds});
}

base::biz::Expected<> ClearLoginFailures(base::model::MysqlPool& db, const LoginFailureKeys& keys) {
    return execRetried(
        db, "DELETE FROM `t_login_failure` WHERE `scope` = 'user-address' AND `name` = ?",
        {keys.Pair});
}

bool IsMissingLoginFailureTable(base::model::MysqlPool& db, const base::biz::Error& err) {
    return base::model::IsMissingTable(db, err, "t_login_failure");
}

base::biz::Expected<> PurgeLoginFailures(base::model::MysqlPool& db, std::int64_t windowSeconds) {
    return execRetried(db,
                       "DELETE FROM `t_login_failure` WHERE `window_start` <= UTC_TIMESTAMP() - "
                       "INTERVAL ? SECOND LIMIT 10000",
                       {windowSeconds});
}

}  // namespace devops::models
