#pragma once

#include <memory>
#include <optional>

#include "base/config/config.h"

namespace base::model {
class MysqlPool;
}

namespace base::starter {

// Opens the application database from the configuration's mysql section, reads
// "SELECT VERSION()" and sets the pool limits; stops the process on failure.
std::shared_ptr<model::MysqlPool> OpenMysql(const std::optional<config::Mysql>& mysql);

}  // namespace base::starter
