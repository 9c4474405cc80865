#pragma once

#include <cstdint>

#include "base/biz/error.h"
#include "devops/access/grant_set.h"

namespace base::model {
class MysqlPool;
}

namespace devops::access {

// The grant tables read in one transaction, and the database's clock at that moment.
struct GrantRead {
    GrantTables Tables;
    std::int64_t DbNow = 0;  // Unix seconds, UTC
};

// The failure of a read whose tables are missing (t_asset_* or t_role), as the database
// names it; the caller decides whether that is fatal.
bool IsMissingTable(const base::biz::Error& err);

// Reads t_role, the members of t_asset_group_member whose machine or database exists, and the
// grants not yet expired from t_asset_grant.
base::biz::Expected<GrantRead> ReadGrants(base::model::MysqlPool& db);

}  // namespace devops::access
