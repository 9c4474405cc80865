#include "devops/models/token_revocation.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <string>

#include "base/model/mysql/mysql_conn.h"

namespace devops::models {

base::biz::Expected<> RevokeTokens(base::model::MysqlConn& conn, std::uint64_t accountId) {
    // The time is this server's clock in UTC, as text: token issuing times are read from the
    // same clock, whatever zone the database session uses.
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    auto err =
        conn.Exec("INSERT INTO `t_token_revocation` (`account_id`, `revoked_at`) VALUES (?, ?)",
                  {accountId, fmt::format("{:%Y-%m-%d %H:%M:%S}", now)});
    // 1146: no such table.
    if (err.has_error() && err.error().Message().starts_with("Error 1146 ")) {
        return {};
    }
    return err;
}

}  // namespace devops::models
