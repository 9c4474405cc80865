/*
 * Parses the built-in files one by one, stopping at the first error, then has SortMigrations order
 * them and refuse a number used twice.
 */
#include "base/model/migrate/app_migrations.h"

namespace base::model::migrate {

biz::Expected<std::vector<Migration>> AppMigrations() {
    std::vector<Migration> parsed;
    for (const auto& file : AppMigrationFiles()) {
        auto m = ParseMigration(file.name, file.text);
        if (m.has_error()) {
            return m.error();
        }
        parsed.push_back(std::move(*m));
    }
    return SortMigrations(std::move(parsed));
}

}  // namespace base::model::migrate
