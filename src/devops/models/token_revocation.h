#pragma once

#include <cstdint>

#include "base/biz/error.h"

namespace base::model {
class MysqlConn;
}

namespace devops::models {

// Adds a t_token_revocation row for the account at the database's current second (UTC_TIMESTAMP()),
// on conn (the caller's transaction), so that its tokens issued until now are refused once every
// instance has read the table. Without the table revocation is off and nothing is written.
base::biz::Expected<> RevokeTokens(base::model::MysqlConn& conn, std::uint64_t accountId);

}  // namespace devops::models
