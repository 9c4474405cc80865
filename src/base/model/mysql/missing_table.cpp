#include "base/model/mysql/missing_table.h"

#include <string>

#include "base/model/mysql/mysql_errors.h"
#include "base/model/mysql/mysql_pool.h"

namespace base::model {

bool IsMissingTable(MysqlPool& db, const biz::Error& err, std::string_view table) {
    if (!IsNoSuchTable(err)) {
        return false;
    }
    // The name is one of the code's own tables, never a user's text.
    auto probe =
        db.Query("SELECT 1 FROM `" + std::string(table) + "` LIMIT 0", [](const ResultRow&) {});
    return probe.has_error() && IsNoSuchTable(probe.error());
}

}  // namespace base::model
