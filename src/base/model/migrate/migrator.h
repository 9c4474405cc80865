#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/biz/error.h"
#include "base/model/migrate/migration.h"
#include "base/model/migrate/schema_lock.h"
#include "base/model/mysql/mysql_pool.h"

namespace base::model::migrate {

// A row of t_schema_migration.
struct AppliedMigration {
    int version = 0;
    std::string name;
    std::string checksum;
    std::string appliedAt;  // UTC, as the database wrote it
};

// What the database holds.
struct SchemaState {
    bool tracked = false;                   // t_schema_migration exists
    std::vector<AppliedMigration> applied;  // by version
    std::vector<std::string> tables;        // every other table but t_schema_lock
};

// The known migrations against a state.
struct SchemaPlan {
    std::vector<const Migration*> pending;  // known, not applied, by version (gaps filled too)
    std::vector<AppliedMigration> unknown;  // applied, but not among the known ones
    std::vector<std::string> changed;       // labels applied with another checksum

    bool UpToDate() const { return pending.empty() && unknown.empty(); }
};

SchemaPlan PlanFor(const SchemaState& state, const std::vector<Migration>& known);

// Applies and undoes the known migrations on the database of a pool, one process at a time
// (SchemaLock). Each migration runs in a transaction together with its t_schema_migration row;
// MySQL commits at each statement that changes a table's definition, so a migration that
// fails after one of those leaves what came before it (the error says so).
class Migrator {
  public:
    // Told of each step ("applied 0002_x", waiting for the lock).
    using Note = std::function<void(std::string_view)>;

    Migrator(MysqlPool& pool, std::vector<Migration> known, Note note,
             SchemaLock::Options lock = {});

    biz::Expected<SchemaState> ReadState();
    // Applies every pending migration in order; the labels applied.
    biz::Expected<std::vector<std::string>> Up();
    // Undoes the last n applied migrations, newest first; the labels undone.
    biz::Expected<std::vector<std::string>> Down(int n);
    // Recognises a database made without migrations as the first migration: every column its
    // tables define must be there (an error names the first ones missing); the first
    // migration's statements, which may run again, then add the tables it lacks, and it is
    // recorded. A database already recorded is left as it is.
    biz::Expected<std::string> Adopt();

    const std::vector<Migration>& Known() const { return known_; }

  private:
    biz::Expected<> createBookkeeping();
    // Runs body under the schema lock.
    biz::Expected<> locked(const std::function<biz::Expected<>()>& body);
    biz::Expected<> checkPlan(const SchemaPlan& plan) const;
    biz::Expected<> apply(const Migration& m);
    biz::Expected<> undo(const Migration& m);
    biz::Expected<> run(const Migration& m, const std::vector<std::string>& statements,
                        std::string_view record, std::vector<SqlValue> recordArgs);

    MysqlPool& pool_;
    std::vector<Migration> known_;
    Note note_;
    SchemaLock::Options lockOptions_;
    const SchemaLock* lock_ = nullptr;
};

}  // namespace base::model::migrate
