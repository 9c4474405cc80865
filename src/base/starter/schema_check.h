#pragma once

#include <vector>

#include "base/model/migrate/migration.h"

namespace base::model {
class MysqlPool;
}

namespace base::starter {

// What the start does with migrations the database lacks.
enum class PendingMigrations { Refuse, Apply };

// Checks the application database's schema against the migrations the server was built with,
// before it serves. With t_schema_migration: a migration the server does not know stops the
// start; missing ones stop it with "run opsconsole-migrate up", or are applied (one process
// at a time) with PendingMigrations::Apply. Without it: a database without tables is migrated
// from the first migration with Apply; any other is served as it is, with one WARN line
// suggesting opsconsole-migrate adopt. A stop is a PANIC line and exit status 2.
void CheckSchema(model::MysqlPool& pool, std::vector<model::migrate::Migration> known,
                 PendingMigrations pending);

}  // namespace base::starter
