#include "base/model/mysql/mysql_library.h"

#include <mysql.h>

#include <cstdlib>
#include <mutex>

namespace base::model {

void InitMysqlLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (mysql_library_init(0, nullptr, nullptr) != 0) {
            // Only fails when the process is out of memory; nothing can work afterwards.
            std::abort();
        }
    });
}

}  // namespace base::model
