#include "devops/models/token_revocation.h"

#include <string>

#include "base/model/mysql/mysql_conn.h"
#include "base/model/mysql/mysql_errors.h"

namespace devops::models {

base::biz::Expected<> RevokeTokens(base::model::MysqlConn& conn, std::uint64_t accountId) {
    // The database's own clock, as logins read it for their tokens' issuing time: no host's
    // clock or zone takes part.
    auto err = conn.Exec(
        "INSERT INTO `t_token_revocation` (`account_id`, `revoked_at`) VALUES (?, UTC_TIMESTAMP())",
        {accountId});
    if (err.has_error() && base::model::IsNoSuchTable(err.error())) {
        return {};
    }
    return err;
}

}  // namespace devops::models
