#pragma once

#include <memory>

#include "base/config/config.h"
#include "base/mlog/logger.h"

namespace base::model {
class MysqlPool;
}

// Process-wide access points, set once during start-up and read-only afterwards.
namespace base::global {

const config::Config& Config();
mlog::Logger& Log();
// The application database pool; set by main once it is open.
model::MysqlPool& Db();
void SetDb(std::shared_ptr<model::MysqlPool> db);

}  // namespace base::global
