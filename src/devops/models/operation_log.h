#pragma once

#include <optional>
#include <string>

#include "base/model/date_time.h"
#include "base/model/page.h"

// Reading t_operation_log (written by base::ctx::OperationLogTable).
namespace devops::models {

// Conditions of the operation log list; absent ones do not filter.
struct OperationLogFilter {
    std::optional<std::string> Username;  // uname, exact
    std::optional<std::string> Path;      // exact
    std::optional<std::string> Level;     // exact, e.g. "ERROR"
    std::optional<std::string> Text;      // a substring of description, param or message
    std::optional<base::model::DateTime> From;
    std::optional<base::model::DateTime> To;
};

// One page of entries, newest first.
base::model::PageResult ListOperationLog(const OperationLogFilter& filter,
                                         const base::model::PageParam& page);

}  // namespace devops::models
