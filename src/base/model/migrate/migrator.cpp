/*
 * Moves the database's schema forward or back through the known migrations and keeps a row in
 * t_schema_migration for each one applied. Up, Down and Adopt do their work inside locked, which
 * creates the bookkeeping tables, takes the schema lock and publishes it in lock_ while the work
 * runs. They read the state only once the lock is held, so they act on what its previous holder
 * left. Up and Down compare that state with known_ through PlanFor and checkPlan before running a
 * migration. Statements and the matching row change go through run, by way of apply or undo.
 */
#include "base/model/migrate/migrator.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "base/model/migrate/conflict_retry.h"
#include "base/model/migrate/table_columns.h"

namespace base::model::migrate {
namespace {

constexpr std::string_view kMigrationTable = "t_schema_migration";
constexpr std::string_view kLockTable = "t_schema_lock";

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        out += (out.empty() ? "" : ", ") + item;
    }
    return out;
}

std::string labelOf(const AppliedMigration& a) {
    return fmt::format("{:04d}_{}", a.version, a.name);
}

}  // namespace

// Matches by version number and then compares checksums. With 1, 2 and 3 known and 1, 2 and 9
// applied, 3 is pending and 9 unknown; 2 is also listed as changed if its checksum differs. The
// pending entries point into known, so known must outlive the plan.
SchemaPlan PlanFor(const SchemaState& state, const std::vector<Migration>& known) {
    SchemaPlan plan;
    std::map<int, const AppliedMigration*> applied;
    for (const auto& a : state.applied) {
        applied[a.version] = &a;
    }
    for (const auto& m : known) {
        const auto found = applied.find(m.version);
        if (found == applied.end()) {
            plan.pending.push_back(&m);
        } else {
            if (found->second->checksum != m.checksum) {
                plan.changed.push_back(m.Label());
            }
            // Taking out each match leaves only the versions that known lacks for the loop below.
            applied.erase(found);
        }
    }
    for (const auto& [version, a] : applied) {
        plan.unknown.push_back(*a);
    }
    return plan;
}

// The order of known is kept: Up applies in that order and Adopt takes the first entry as the
// baseline, so pass the list sorted by version.
Migrator::Migrator(MysqlPool& pool, std::vector<Migration> known, Note note,
                   SchemaLock::Options lock)
    : pool_(pool), known_(std::move(known)), note_(std::move(note)), lockOptions_(lock) {}

biz::Expected<SchemaState> Migrator::ReadState() {
    SchemaState state;
    auto err = pool_.Query(
        "SELECT `table_name` FROM information_schema.tables WHERE `table_schema` = DATABASE()"
        " ORDER BY `table_name`",
        [&](const ResultRow& row) {
            const std::string_view name = row.Cell(0).Text();
            if (name == kMigrationTable) {
                state.tracked = true;
            } else if (name != kLockTable) {
                // Neither bookkeeping table is listed here, so Up does not mistake them for tables
                // that need adopting.
                state.tables.emplace_back(name);
            }
        });
    if (err.has_error()) {
        return err.error();
    }
    // Without the migration table the next query would fail, so an untracked database returns with
    // applied empty.
    if (!state.tracked) {
        return state;
    }
    err = pool_.Query(
        "SELECT `version`, `name`, `checksum`, "
        "DATE_FORMAT(`applied_at`, '%Y-%m-%d %H:%i:%s UTC') FROM `t_schema_migration`"
        " ORDER BY `version`",
        [&](const ResultRow& row) {
            state.applied.push_back(
                {std::stoi(std::string(row.Cell(0).Text())), std::string(row.Cell(1).Text()),
                 std::string(row.Cell(2).Text()), std::string(row.Cell(3).Text())});
        });
    if (err.has_error()) {
        return err.error();
    }
    return state;
}

biz::Expected<> Migrator::createBookkeeping() {
    // IF NOT EXISTS lets this run at every start and be repeated after a conflict.
    auto err = RetryConflicts([&] {
        return pool_.Exec(
            "CREATE TABLE IF NOT EXISTS `t_schema_migration` ("
            " `version` INT UNSIGNED NOT NULL,"
            " `name` VARCHAR(255) NOT NULL,"
            " `checksum` CHAR(64) NOT NULL,"
            " `applied_at` DATETIME(6) NOT NULL,"
            " PRIMARY KEY (`version`)"
            ") ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci");
    });
    if (err.has_error()) {
        return err;
    }
    return SchemaLock::CreateTable(pool_);
}

biz::Expected<> Migrator::locked(const std::function<biz::Expected<>()>& body) {
    // The migration table first: a process that looks meanwhile sees a tracked database
    // and waits for the lock rather than taking the tables being made for its own.
    if (auto err = createBookkeeping(); err.has_error()) {
        return err;
    }
    SchemaLock lock(pool_, lockOptions_);
    if (auto err = lock.Acquire([&](std::string_view holder) {
            note_(fmt::format("waiting for the schema lock, held by {}", holder));
        });
        err.has_error()) {
        return err;
    }
    // run reads lock_ before each statement. It points at a local object, so it must be cleared
    // before this function returns.
    lock_ = &lock;
    auto result = body();
    lock_ = nullptr;
    return result;
}

biz::Expected<> Migrator::checkPlan(const SchemaPlan& plan) const {
    if (!plan.unknown.empty()) {
        std::vector<std::string> labels;
        for (const auto& a : plan.unknown) {
            labels.push_back(labelOf(a));
        }
        return biz::Error(fmt::format(
            "the database has migrations this program does not know: {} (a newer release "
            "applied them)",
            joined(labels)));
    }
    if (!plan.changed.empty()) {
        return biz::Error(
            fmt::format("applied migrations were changed since: {} (their checksum in "
                        "t_schema_migration "
                        "differs; restore the files as they were applied)",
                        joined(plan.changed)));
    }
    return {};
}

biz::Expected<std::vector<std::string>> Migrator::Up() {
    std::vector<std::string> done;
    auto err = locked([&]() -> biz::Expected<> {
        auto state = ReadState();
        if (state.has_error()) {
            return state.error();
        }
        // Applying the first migration over tables of unknown origin could clash with them, so Up
        // stops. An empty database passes and gets every migration.
        if (state->applied.empty() && !state->tables.empty()) {
            return biz::Error(
                fmt::format("the database holds tables ({}) but no applied migration: run "
                            "opsconsole-migrate adopt to recognise them",
                            joined(state->tables)));
        }
        const SchemaPlan plan = PlanFor(*state, known_);
        if (auto bad = checkPlan(plan); bad.has_error()) {
            return bad;
        }
        // Each migration is recorded on its own, so when the third fails the first two stay
        // applied. The caller then gets only the error, not the list in done, though note_ has
        // already reported those two.
        for (const Migration* m : plan.pending) {
            if (auto failed = apply(*m); failed.has_error()) {
                return failed;
            }
            done.push_back(m->Label());
        }
        return {};
    });
    if (err.has_error()) {
        return err.error();
    }
    return done;
}

biz::Expected<std::vector<std::string>> Migrator::Down(int n) {
    std::vector<std::string> done;
    auto err = locked([&]() -> biz::Expected<> {
        auto state = ReadState();
        if (state.has_error()) {
            return state.error();
        }
        // With no unknown versions left after this check, every applied version is in known_, so
        // the at() below cannot throw.
        if (auto bad = checkPlan(PlanFor(*state, known_)); bad.has_error()) {
            return bad;
        }
        std::map<int, const Migration*> byVersion;
        for (const auto& m : known_) {
            byVersion[m.version] = &m;
        }
        // ReadState sorts by version, so walking backwards undoes the newest first. With 1, 2 and
        // 3 applied, n = 2 undoes 3, then 2. A larger n stops when the rows run out, and zero or
        // less undoes nothing.
        for (auto a = state->applied.rbegin(); a != state->applied.rend() && n > 0; ++a, --n) {
            const Migration& m = *byVersion.at(a->version);
            if (auto failed = undo(m); failed.has_error()) {
                return failed;
            }
            done.push_back(m.Label());
        }
        return {};
    });
    if (err.has_error()) {
        return err.error();
    }
    return done;
}

// Compares the columns the first known migration would create with those in the database, and
// records that migration when none is missing. Later migrations are left for Up.
biz::Expected<std::string> Migrator::Adopt() {
    if (known_.empty()) {
        return biz::Error("there is no migration to recognise the database as");
    }
    const Migration& baseline = known_.front();
    std::string outcome;
    auto err = locked([&]() -> biz::Expected<> {
        auto state = ReadState();
        if (state.has_error()) {
            return state.error();
        }
        // Adopting again changes no migration row; it only reports what is recorded.
        if (!state->applied.empty()) {
            outcome = fmt::format("already recorded: {} migrations applied, the last {}",
                                  state->applied.size(), labelOf(state->applied.back()));
            return {};
        }
        const TableColumns want = ColumnsCreatedBy(baseline.up);
        TableColumns have;
        auto read = pool_.Query(
            "SELECT `table_name`, `column_name` FROM information_schema.columns"
            " WHERE `table_schema` = DATABASE() ORDER BY `table_name`, `ordinal_position`",
            [&](const ResultRow& row) {
                have[std::string(row.Cell(0).Text())].emplace_back(row.Cell(1).Text());
            });
        if (read.has_error()) {
            return read;
        }
        // One table in common is enough to go on to the column comparison; with none, the database
        // is taken as not yet set up and the user is sent to up.
        const bool any = std::any_of(want.begin(), want.end(),
                                     [&](const auto& table) { return have.contains(table.first); });
        if (!any) {
            return biz::Error(fmt::format(
                "the database holds none of the tables of {}: run opsconsole-migrate up",
                baseline.FileName()));
        }
        if (auto missing = MissingColumns(want, have); !missing.empty()) {
            return biz::Error(
                fmt::format("the database differs from {}: missing column{} {}; add {} by "
                            "hand (see the "
                            "file), then adopt again",
                            baseline.FileName(), missing.size() == 1 ? "" : "s", joined(missing),
                            missing.size() == 1 ? "it" : "them"));
        }
        // This runs the baseline's statements as well as recording it, so they must tolerate
        // tables that already exist.
        if (auto failed = apply(baseline); failed.has_error()) {
            return failed;
        }
        outcome = fmt::format("recognised as {}", baseline.Label());
        return {};
    });
    if (err.has_error()) {
        return err.error();
    }
    return outcome;
}

biz::Expected<> Migrator::apply(const Migration& m) {
    if (auto err = run(m, m.up,
                       "INSERT INTO `t_schema_migration` (`version`, `name`, `checksum`, "
                       "`applied_at`) VALUES (?, ?, ?, UTC_TIMESTAMP(6))",
                       {static_cast<std::int64_t>(m.version), m.name, m.checksum});
        err.has_error()) {
        return err;
    }
    note_(fmt::format("applied {}", m.Label()));
    return {};
}

biz::Expected<> Migrator::undo(const Migration& m) {
    if (auto err = run(m, m.down, "DELETE FROM `t_schema_migration` WHERE `version` = ?",
                       {static_cast<std::int64_t>(m.version)});
        err.has_error()) {
        return err;
    }
    note_(fmt::format("undid {}", m.Label()));
    return {};
}

biz::Expected<> Migrator::run(const Migration& m, const std::vector<std::string>& statements,
                              std::string_view record, std::vector<SqlValue> recordArgs) {
    return pool_.Transact([&](MysqlConn& conn) -> biz::Expected<> {
        for (std::size_t i = 0; i < statements.size(); ++i) {
            // Checked before every statement, because the lock can pass to another process during
            // a long migration, and two of them must not change the schema at once.
            if (lock_ != nullptr && !lock_->Held()) {
                return biz::Error(fmt::format(
                    "{}: the schema lock was taken over before statement {}; stopped there",
                    m.FileName(), i + 1));
            }
            if (auto err = conn.Exec(statements[i], {}); err.has_error()) {
                // MySQL commits implicitly on statements such as CREATE or ALTER TABLE, so the
                // transaction cannot roll them back. If statement 3 fails, the table changes of 1
                // and 2 remain, and the message says so.
                return biz::Error(fmt::format(
                    "{}, statement {}: {}{}", m.FileName(), i + 1, err.error().Message(),
                    i == 0 ? "" : " (statements before it that change tables stay applied)"));
            }
        }
        // The row changes last, so a migration counts as applied or undone only after all its
        // statements succeeded. After a failure part way the row is as before, and the next
        // attempt starts again from the first statement.
        return conn.Exec(record, recordArgs);
    });
}

}  // namespace base::model::migrate
