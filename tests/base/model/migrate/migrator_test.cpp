/*
 * Runs the migrator against a real MariaDB: applying, rolling back, adopting a database that
 * predates migrations, and locking between concurrent runners. Each test works in a database of
 * its own name, so the recorded state of one cannot affect another. The migrator goes through an
 * application pool, while the helpers read tables and records back as root, which keeps the checks
 * independent of what the migrator reports. Expected values are derived from the list of
 * migrations, so adding a file to the application needs no change here.
 */
#include "base/model/migrate/migrator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/model/migrate/app_migrations.h"
#include "base/model/migrate/table_columns.h"
#include "base/model/mysql/mysql_pool.h"
#include "support/mariadb_server.h"

namespace {

namespace migrate = base::model::migrate;
using tests::support::Schema;
using tests::support::SharedMariaDb;

std::vector<migrate::Migration> appMigrations() {
    auto migrations = migrate::AppMigrations();
    EXPECT_FALSE(migrations.has_error());
    return *migrations;
}

// Turns inline text into a migration by the same parser as the files, so the text needs its "--
// down" line.
migrate::Migration migration(std::string_view file, std::string_view text) {
    auto m = migrate::ParseMigration(file, text);
    EXPECT_FALSE(m.has_error()) << m.error().Message();
    return *m;
}

// The application's migrations and a later one, numbered with a gap (beyond the numbers the
// application's own files use).
std::vector<migrate::Migration> withLaterMigration() {
    auto known = appMigrations();
    // Goes last, which keeps the list in order; tests that roll back one step or replace
    // known.back() rely on it.
    known.push_back(migration("9042_notes.sql",
                              "CREATE TABLE `t_note` (`id` BIGINT NOT NULL PRIMARY KEY);\n"
                              "INSERT INTO `t_note` VALUES (1);\n-- down\nDROP TABLE `t_note`;\n"));
    return known;
}

// A file that cannot be opened yields an empty string, not an error.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A database as the tables file of the release before migrations made it.
void loadReleaseBeforeMigrations(std::string_view name) {
    auto& db = SharedMariaDb();
    db.CreateDatabase(name, Schema::None);
    db.ExecAsRoot(readFile(std::string(OPSCONSOLE_SOURCE_DIR) +
                           "/tests/base/model/migrate/schema_before_migrations.sql"),
                  name);
}

std::vector<std::string> tables(std::string_view database) {
    std::vector<std::string> names;
    // Ordered by name because the result is compared position by position with the sorted list
    // from tablesOf().
    for (const auto& row : SharedMariaDb().QueryAsRoot(
             "SELECT table_name FROM information_schema.tables WHERE table_schema = '" +
             std::string(database) + "' ORDER BY table_name")) {
        names.push_back(*row[0]);
    }
    return names;
}

// The tables every migration of `known` creates, with the bookkeeping ones, sorted.
std::vector<std::string> tablesOf(const std::vector<migrate::Migration>& known) {
    // These two come from the migrator itself, not from a migration, so they are still there after
    // everything is rolled back.
    std::vector<std::string> names = {"t_schema_lock", "t_schema_migration"};
    for (const auto& m : known) {
        for (const auto& [table, columns] : migrate::ColumnsCreatedBy(m.up)) {
            names.push_back(table);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// What Up() should return on an empty database: every label, in the order of the list.
std::vector<std::string> labelsOf(const std::vector<migrate::Migration>& known) {
    std::vector<std::string> labels;
    for (const auto& m : known) {
        labels.push_back(m.Label());
    }
    return labels;
}

// One "version:checksum" string per recorded migration, so a comparison notices a wrong checksum
// as well as a missing row.
std::vector<std::string> recorded(std::string_view database) {
    std::vector<std::string> versions;
    for (const auto& row : SharedMariaDb().QueryAsRoot(
             "SELECT CONCAT(version, ':', checksum) FROM t_schema_migration ORDER BY version",
             database)) {
        versions.push_back(*row[0]);
    }
    return versions;
}

// Collects the migrator's messages. Several runner threads may write through one sink, hence the
// mutex. The sink holds a pointer to this object, so it must outlive every migrator that was given
// it.
struct Notes {
    std::mutex mu;
    std::vector<std::string> lines;
    migrate::Migrator::Note Sink() {
        return [this](std::string_view line) {
            std::lock_guard lock(mu);
            lines.emplace_back(line);
        };
    }
};

TEST(Migrator, FreshDatabaseGoesUpDownAndUpAgain) {
    constexpr std::string_view kDb = "opsconsole_mig_fresh";
    SharedMariaDb().CreateDatabase(kDb, Schema::None);
    auto pool = tests::support::OpenTestAppDb(kDb);
    const auto known = withLaterMigration();
    migrate::Migrator migrator(*pool, known, [](std::string_view) {});

    auto up = migrator.Up();
    ASSERT_FALSE(up.has_error()) << up.error().Message();
    EXPECT_EQ(*up, labelsOf(known));
    const std::vector<std::string> all = tablesOf(known);
    EXPECT_EQ(tables(kDb), all);
    std::vector<std::string> checksums;
    for (const auto& m : known) {
        checksums.push_back(std::to_string(m.version) + ":" + m.checksum);
    }
    EXPECT_EQ(recorded(kDb), checksums);
    // A second run succeeds and returns an empty list: having nothing to do is not an error.
    auto again = migrator.Up();
    ASSERT_FALSE(again.has_error());
    EXPECT_TRUE(again->empty());

    // Rolls back from the newest. 9042_notes made one table, so one record and one table go.
    auto down = migrator.Down(1);
    ASSERT_FALSE(down.has_error()) << down.error().Message();
    EXPECT_EQ(*down, (std::vector<std::string>{"9042_notes"}));
    EXPECT_EQ(recorded(kDb).size(), known.size() - 1);
    EXPECT_EQ(tables(kDb).size(), all.size() - 1);
    // Asks for more steps than there are: size() - 1 migrations remain and size() + 5 are
    // requested. Down() stops when none is left, and the first migration comes last in its result.
    auto rest = migrator.Down(static_cast<int>(known.size()) + 5);
    ASSERT_FALSE(rest.has_error()) << rest.error().Message();
    EXPECT_EQ(rest->size(), known.size() - 1);
    EXPECT_EQ(rest->back(), "0001_initial");
    EXPECT_EQ(tables(kDb), (std::vector<std::string>{"t_schema_lock", "t_schema_migration"}));

    auto upAgain = migrator.Up();
    ASSERT_FALSE(upAgain.has_error()) << upAgain.error().Message();
    EXPECT_EQ(tables(kDb), all);
    // The rollback dropped t_note with its row, so the single row shows that the INSERT ran again
    // after the table was recreated.
    EXPECT_EQ(SharedMariaDb().QueryAsRoot("SELECT COUNT(*) FROM t_note", kDb)[0][0], "1");
}

// Another engineer's migration with a lower number merged after a higher one was applied.
TEST(Migrator, AppliesAMigrationNumberedBelowTheLastApplied) {
    constexpr std::string_view kDb = "opsconsole_mig_gap";
    SharedMariaDb().CreateDatabase(kDb, Schema::None);
    auto pool = tests::support::OpenTestAppDb(kDb);
    auto known = withLaterMigration();
    ASSERT_FALSE(migrate::Migrator(*pool, known, [](std::string_view) {}).Up().has_error());

    // Appended behind 9042, so the list is out of order until SortMigrations() puts 9011 in its
    // place.
    known.push_back(migration("9011_flags.sql",
                              "CREATE TABLE `t_flag` (`id` INT NOT NULL PRIMARY KEY);\n-- down\n"
                              "DROP TABLE `t_flag`;\n"));
    auto sorted = migrate::SortMigrations(known);
    ASSERT_FALSE(sorted.has_error());
    auto up = migrate::Migrator(*pool, *sorted, [](std::string_view) {}).Up();
    ASSERT_FALSE(up.has_error()) << up.error().Message();
    // Only the new one is applied; 9042 is not run again although it now follows it.
    EXPECT_EQ(*up, (std::vector<std::string>{"9011_flags"}));
    EXPECT_EQ(recorded(kDb).size(), known.size());
}

TEST(Migrator, RefusesAnAppliedMigrationThatChanged) {
    constexpr std::string_view kDb = "opsconsole_mig_changed";
    SharedMariaDb().CreateDatabase(kDb, Schema::None);
    auto pool = tests::support::OpenTestAppDb(kDb);
    auto known = withLaterMigration();
    ASSERT_FALSE(migrate::Migrator(*pool, known, [](std::string_view) {}).Up().has_error());

    // Same file name and so the same version and label, but another text: BIGINT became INT and
    // the INSERT is gone. Only the checksum tells it from the applied one.
    known.back() = migration("9042_notes.sql",
                             "CREATE TABLE `t_note` (`id` INT NOT NULL PRIMARY KEY);\n-- down\n"
                             "DROP TABLE `t_note`;\n");
    migrate::Migrator changed(*pool, known, [](std::string_view) {});
    // Down() has to refuse as well, since the rollback text at hand may no longer fit what was
    // applied.
    for (const auto& result : {changed.Up(), changed.Down(1)}) {
        ASSERT_TRUE(result.has_error());
        EXPECT_NE(result.error().Message().find("changed since: 9042_notes"), std::string::npos)
            << result.error().Message();
    }
    EXPECT_EQ(recorded(kDb).size(), known.size());
}

// A failing statement stops the run: the migrations before it stay recorded, it does not.
TEST(Migrator, StopsAtAFailingStatementNamingIt) {
    constexpr std::string_view kDb = "opsconsole_mig_failing";
    SharedMariaDb().CreateDatabase(kDb, Schema::None);
    auto pool = tests::support::OpenTestAppDb(kDb);
    auto known = appMigrations();
    // The first statement succeeds and the second names a table that does not exist, which MariaDB
    // answers with error 1146. Statements are counted from 1, hence "statement 2" in the message.
    known.push_back(migration("9050_broken.sql",
                              "CREATE TABLE `t_half` (`id` INT PRIMARY KEY);\n"
                              "ALTER TABLE `t_none_such` ADD COLUMN `x` INT;\n-- down\n"));
    auto up = migrate::Migrator(*pool, known, [](std::string_view) {}).Up();
    ASSERT_TRUE(up.has_error());
    EXPECT_NE(up.error().Message().find("9050_broken.sql, statement 2: Error 1146"),
              std::string::npos)
        << up.error().Message();
    EXPECT_EQ(recorded(kDb).size(), known.size() - 1);
}

TEST(Migrator, RecognisesADatabaseMadeByTheReleaseBeforeMigrations) {
    constexpr std::string_view kDb = "opsconsole_mig_adopt";
    loadReleaseBeforeMigrations(kDb);
    // A row from before, to show that adopting keeps existing data.
    SharedMariaDb().ExecAsRoot("INSERT INTO t_account (username) VALUES ('kept')", kDb);
    auto pool = tests::support::OpenTestAppDb(kDb);
    migrate::Migrator migrator(*pool, appMigrations(), [](std::string_view) {});

    // Tables without any record make Up() refuse and name the command to run, instead of applying
    // the first migration over them.
    auto up = migrator.Up();
    ASSERT_TRUE(up.has_error());
    EXPECT_NE(up.error().Message().find("run opsconsole-migrate adopt"), std::string::npos);

    // Records the first migration only; the later ones are left to Up().
    auto adopted = migrator.Adopt();
    ASSERT_FALSE(adopted.has_error()) << adopted.error().Message();
    EXPECT_EQ(*adopted, "recognised as 0001_initial");
    EXPECT_EQ(recorded(kDb).size(), 1U);
    EXPECT_EQ(SharedMariaDb().QueryAsRoot("SELECT username FROM t_account", kDb)[0][0], "kept");
    // The migrations after the first are then applied as on any database.
    auto later = migrator.Up();
    ASSERT_FALSE(later.has_error()) << later.error().Message();
    EXPECT_EQ(later->size(), migrator.Known().size() - 1);
    // Adopting again is harmless: it succeeds and says that the database is already recorded.
    auto twice = migrator.Adopt();
    ASSERT_FALSE(twice.has_error());
    EXPECT_NE(twice->find("already recorded"), std::string::npos);
}

// Installations older still lack the revocation table and have narrow password columns: adopt
// brings them to the first migration.
TEST(Migrator, AdoptCompletesAnOlderInstallation) {
    constexpr std::string_view kDb = "opsconsole_mig_older";
    loadReleaseBeforeMigrations(kDb);
    // Takes the schema back to the older state. The first migration's CREATE TABLE IF NOT EXISTS
    // then restores the dropped table, and its MODIFY widens the password column from 128 to 512.
    SharedMariaDb().ExecAsRoot(
        "DROP TABLE t_token_revocation; ALTER TABLE t_machine MODIFY password VARCHAR(128)", kDb);
    auto pool = tests::support::OpenTestAppDb(kDb);
    auto adopted = migrate::Migrator(*pool, appMigrations(), [](std::string_view) {}).Adopt();
    ASSERT_FALSE(adopted.has_error()) << adopted.error().Message();
    EXPECT_EQ(SharedMariaDb().QueryAsRoot(
                  "SELECT character_maximum_length FROM information_schema.columns WHERE "
                  "table_schema = DATABASE() AND table_name = 't_machine' AND "
                  "column_name = 'password'",
                  kDb)[0][0],
              "512");
    EXPECT_EQ(SharedMariaDb().QueryAsRoot("SHOW TABLES LIKE 't_token_revocation'", kDb).size(), 1U);
}

TEST(Migrator, AdoptRefusesAMissingColumnNamingIt) {
    constexpr std::string_view kDb = "opsconsole_mig_missing";
    loadReleaseBeforeMigrations(kDb);
    // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so running the first migration
    // again would not bring this column back. Adopt() therefore has to refuse.
    SharedMariaDb().ExecAsRoot("ALTER TABLE t_machine DROP COLUMN port", kDb);
    auto pool = tests::support::OpenTestAppDb(kDb);
    auto adopted = migrate::Migrator(*pool, appMigrations(), [](std::string_view) {}).Adopt();
    ASSERT_TRUE(adopted.has_error());
    EXPECT_NE(adopted.error().Message().find("missing column t_machine.port"), std::string::npos)
        << adopted.error().Message();
    EXPECT_TRUE(recorded(kDb).empty());
}

// Several processes starting at once: one applies each migration, the others wait and find
// nothing left to do.
TEST(Migrator, ConcurrentRunnersApplyEachMigrationOnce) {
    constexpr std::string_view kDb = "opsconsole_mig_race";
    SharedMariaDb().CreateDatabase(kDb, Schema::None);
    auto known = appMigrations();
    // Long enough that the others find the lock taken.
    known.push_back(migration("9043_slow.sql", "SELECT SLEEP(0.5);\n-- down\n"));
    constexpr int kRunners = 4;
    Notes notes;
    // Sized before the threads start and never resized; each runner writes only its own slot, so
    // no lock is needed.
    std::vector<std::vector<std::string>> applied(kRunners);
    std::vector<std::string> errors(kRunners);
    std::vector<std::thread> runners;
    for (int i = 0; i < kRunners; ++i) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs.
        runners.emplace_back([&, i] {
            // A pool per runner, so that they share no connections, as separate processes would
            // not.
            auto pool = tests::support::OpenTestAppDb(kDb);
            auto up = migrate::Migrator(*pool, known, notes.Sink()).Up();
            if (up.has_error()) {
                errors[i] = up.error().Message();
            } else {
                applied[i] = *up;
            }
        });
    }
    for (auto& t : runners) {
        t.join();
    }
    int appliedBy = 0;
    for (int i = 0; i < kRunners; ++i) {
        EXPECT_EQ(errors[i], "");
        if (!applied[i].empty()) {
            ++appliedBy;
            // The runner that got the lock applied the whole list, not just a part: the work is
            // not divided between runners.
            EXPECT_EQ(applied[i], labelsOf(known));
        }
    }
    EXPECT_EQ(appliedBy, 1);
    EXPECT_EQ(recorded(kDb).size(), known.size());
    // Read without the mutex, which is fine once all the threads are joined. At least one runner
    // must have reported waiting, or the lock was never contended and the test would prove little.
    EXPECT_NE(std::count_if(notes.lines.begin(), notes.lines.end(),
                            [](const std::string& l) { return l.starts_with("waiting for"); }),
              0);
}

// The lease of a holder that died passes by itself; a live one makes the others wait.
TEST(Migrator, TakesOverALapsedLockAndWaitsForALiveOne) {
    constexpr std::string_view kDb = "opsconsole_mig_lease";
    SharedMariaDb().CreateDatabase(kDb, Schema::None);
    auto pool = tests::support::OpenTestAppDb(kDb);
    // The table has to exist before Up() runs, because the UPDATEs below plant a holder in its
    // row.
    ASSERT_FALSE(migrate::SchemaLock::CreateTable(*pool).has_error());
    // Short limits keep the failing case quick: it gives up after 300 ms, polling every 50 ms.
    migrate::SchemaLock::Options quick;
    quick.wait = std::chrono::milliseconds(300);
    quick.poll = std::chrono::milliseconds(50);

    // The lease ended a second ago by the database's own clock, so the lock is free although a
    // holder is still named.
    SharedMariaDb().ExecAsRoot(
        "UPDATE t_schema_lock SET holder = 'gone:1', expires_at = UTC_TIMESTAMP(6) - INTERVAL 1 "
        "SECOND",
        kDb);
    auto up = migrate::Migrator(
                  *pool, appMigrations(), [](std::string_view) {}, quick)
                  .Up();
    ASSERT_FALSE(up.has_error()) << up.error().Message();
    // The holder is NULL again: a finished run gives the lock back.
    EXPECT_EQ(SharedMariaDb().QueryAsRoot("SELECT holder FROM t_schema_lock", kDb)[0][0],
              std::nullopt);

    // An hour ahead, far beyond the 300 ms wait, so this lock cannot lapse during the test.
    SharedMariaDb().ExecAsRoot(
        "UPDATE t_schema_lock SET holder = 'alive:1', expires_at = UTC_TIMESTAMP(6) + INTERVAL "
        "1 HOUR",
        kDb);
    Notes notes;
    // The run above left nothing pending, and this one still fails: Up() needs the lock even when
    // there is no work.
    auto waited = migrate::Migrator(*pool, appMigrations(), notes.Sink(), quick).Up();
    ASSERT_TRUE(waited.has_error());
    EXPECT_NE(waited.error().Message().find("schema lock"), std::string::npos);
    // Exactly one line, although the lock is polled several times: waiting is announced once, not
    // per poll.
    EXPECT_EQ(notes.lines,
              (std::vector<std::string>{"waiting for the schema lock, held by alive:1"}));
}

}  // namespace
