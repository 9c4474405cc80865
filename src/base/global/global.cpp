/*
 * Holds the database pool for the process and passes on the configuration and logger. SetDb takes
 * no lock, so it must finish before other threads call Db(), which throws until then.
 */
#include "base/global/global.h"

#include <stdexcept>

namespace base::global {
namespace {
std::shared_ptr<model::MysqlPool>& dbSlot() {
    static std::shared_ptr<model::MysqlPool> db;
    return db;
}
}  // namespace

const config::Config& Config() { return config::Conf(); }

mlog::Logger& Log() { return mlog::Log(); }

model::MysqlPool& Db() {
    if (!dbSlot()) {
        throw std::logic_error("the application database is not open");
    }
    return *dbSlot();
}

void SetDb(std::shared_ptr<model::MysqlPool> db) { dbSlot() = std::move(db); }

}  // namespace base::global
