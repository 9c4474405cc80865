/*
 * Compares the migrations recorded in the database with those the caller passes and decides
 * whether the start goes on. CheckSchema reads the state once, handles a database without a record
 * apart, and otherwise goes through the plan: unknown migrations stop the start, changed ones only
 * warn, pending ones are refused or applied. The steps rely on Panic not returning, such as the
 * use of state after its error branch.
 */
#include "base/starter/schema_check.h"

#include <fmt/format.h>

#include <string>

#include "base/mlog/logger.h"
#include "base/model/migrate/migrator.h"
#include "base/model/mysql/mysql_pool.h"

namespace base::starter {
namespace {

namespace migrate = model::migrate;

std::string labels(const std::vector<const migrate::Migration*>& migrations) {
    std::string out;
    for (const auto* m : migrations) {
        out += (out.empty() ? "" : ", ") + m->Label();
    }
    return out;
}

void applyPending(migrate::Migrator& migrator) {
    auto applied = migrator.Up();
    if (applied.has_error()) {
        mlog::Log().Panic("schema migration failed: " + applied.error().Message());
    }
}

}  // namespace

void CheckSchema(model::MysqlPool& pool, std::vector<migrate::Migration> known,
                 PendingMigrations pending) {
    migrate::Migrator migrator(pool, std::move(known), [](std::string_view note) {
        mlog::Log().Info(fmt::format("schema migration: {}", note));
    });
    auto state = migrator.ReadState();
    if (state.has_error()) {
        mlog::Log().Panic("reading the schema version failed: " + state.error().Message());
    }
    if (!state->tracked) {
        // Without a record nothing tells which migrations existing tables reflect, so Apply
        // touches only a database that has none. With Refuse even an empty one just gets the
        // warning.
        if (state->tables.empty() && pending == PendingMigrations::Apply) {
            applyPending(migrator);
            return;
        }
        mlog::Log().Log(mlog::Level::Warning,
                        "the application database has no t_schema_migration, so its schema is "
                        "not checked: run opsconsole-migrate adopt to record it");
        return;
    }
    const migrate::SchemaPlan plan = migrate::PlanFor(*state, migrator.Known());
    // Tested before pending, so a database that has unknown migrations and also lacks some is
    // never changed by Up.
    if (!plan.unknown.empty()) {
        std::string unknown;
        for (const auto& a : plan.unknown) {
            // The version is padded to four digits: 7 with the name init reads 0007_init.
            unknown += fmt::format("{}{:04d}_{}", unknown.empty() ? "" : ", ", a.version, a.name);
        }
        // Taken from the migrator, because the parameter of the same name was moved into it above.
        const auto& known = migrator.Known();
        mlog::Log().Panic(fmt::format(
            "the application database's schema is newer than this server: it has {}, which "
            "this server does not know (it knows up to {}); start the release that applied them",
            unknown, known.empty() ? std::string("none") : known.back().Label()));
    }
    if (!plan.changed.empty()) {
        std::string changed;
        for (const auto& label : plan.changed) {
            changed += (changed.empty() ? "" : ", ") + label;
        }
        mlog::Log().Log(mlog::Level::Warning,
                        "migrations changed since they were applied: " + changed);
    }
    if (plan.pending.empty()) {
        return;
    }
    if (pending == PendingMigrations::Refuse) {
        mlog::Log().Panic(fmt::format(
            "the application database's schema is older than this server (it lacks {}): run "
            "opsconsole-migrate up",
            labels(plan.pending)));
    }
    applyPending(migrator);
}

}  // namespace base::starter
