#pragma once

#include <string_view>
#include <vector>

#include "base/biz/error.h"
#include "base/model/migrate/migration.h"

namespace base::model::migrate {

// A file of deploy/migrations as built into the program.
struct MigrationFile {
    std::string_view name;  // "0001_initial.sql"
    std::string_view text;
};

// The files of deploy/migrations when the program was built, in no particular order.
const std::vector<MigrationFile>& AppMigrationFiles();

// The application database's migrations, parsed and sorted by number.
biz::Expected<std::vector<Migration>> AppMigrations();

}  // namespace base::model::migrate
