#pragma once

#include <memory>

namespace base::model {
class MysqlPool;
}

namespace base::starter {

// Opens the application database from the configuration's mysql section, reads
// "SELECT VERSION()" and sets the pool limits; stops the process on failure.
std::shared_ptr<model::MysqlPool> OpenMysql();

}  // namespace base::starter
