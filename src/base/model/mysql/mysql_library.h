#pragma once

namespace base::model {

// Initializes the MariaDB client library once per process. Call it on the main thread before
// other threads start; later calls do nothing. Every MysqlPool::Open calls it as well.
void InitMysqlLibrary();

}  // namespace base::model
