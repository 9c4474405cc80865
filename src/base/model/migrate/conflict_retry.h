#pragma once

#include <functional>

#include "base/biz/error.h"

namespace base::model::migrate {

// Whether the server refused a transaction as a deadlock, which is how a Galera node reports
// losing certification to a concurrent write on another node (error 1213).
bool IsCertificationConflict(const biz::Error& err);

// Runs statement until it succeeds, fails otherwise, or has lost five conflicts in a row.
biz::Expected<> RetryConflicts(const std::function<biz::Expected<>()>& statement);

}  // namespace base::model::migrate
