/*
 * Checks the parts of migration handling that need no database: reading a file into up and down
 * statements, ordering files by number, comparing them with what a database has recorded, and
 * deriving table columns from CREATE TABLE text. Most inputs are small made-up scripts, so each
 * rule shows on its own. The last test reads the application's real migrations and ties these
 * parts together, using the column reader to see which tables the first one creates.
 */
#include "base/model/migrate/migration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/model/migrate/app_migrations.h"
#include "base/model/migrate/migrator.h"
#include "base/model/migrate/table_columns.h"

namespace {

namespace migrate = base::model::migrate;

TEST(ParseMigration, ReadsNumberNameAndBothParts) {
    // The leading zeros go from the number but stay in the label: "0012" gives version 12 and
    // "0012_add_jobs". The "-- down" line belongs to neither part, and the statements lose their
    // closing semicolons.
    auto m = migrate::ParseMigration("0012_add_jobs.sql",
                                     "CREATE TABLE t (a INT);\nINSERT INTO t VALUES (1);\n"
                                     "-- down\nDROP TABLE t;\n");
    ASSERT_FALSE(m.has_error()) << m.error().Message();
    EXPECT_EQ(m->version, 12);
    EXPECT_EQ(m->name, "add_jobs");
    EXPECT_EQ(m->Label(), "0012_add_jobs");
    EXPECT_EQ(m->up,
              (std::vector<std::string>{"CREATE TABLE t (a INT)", "INSERT INTO t VALUES (1)"}));
    EXPECT_EQ(m->down, (std::vector<std::string>{"DROP TABLE t"}));
    EXPECT_EQ(m->checksum.size(), 64U);
}

// The two texts differ only below the down line, 2 against 3, so an edit to the rollback alone
// also counts as a change.
TEST(ParseMigration, ChecksumCoversTheWholeFile) {
    auto a = migrate::ParseMigration("0001_x.sql", "SELECT 1;\n-- down\nSELECT 2;\n");
    auto b = migrate::ParseMigration("0001_x.sql", "SELECT 1;\n-- down\nSELECT 3;\n");
    ASSERT_FALSE(a.has_error());
    ASSERT_FALSE(b.has_error());
    EXPECT_NE(a->checksum, b->checksum);
}

TEST(ParseMigration, RefusesBadFiles) {
    struct Case {
        std::string name, file, text;
    };
    // The first five cases break the file name and keep a good text; the last four keep a good
    // name and break the text. That way each refusal has a single cause.
    const Case cases[] = {
        {"no number", "initial.sql", "SELECT 1;\n-- down\n"},
        {"three digits", "001_initial.sql", "SELECT 1;\n-- down\n"},
        {"number zero", "0000_initial.sql", "SELECT 1;\n-- down\n"},
        {"upper case name", "0001_Initial.sql", "SELECT 1;\n-- down\n"},
        {"not .sql", "0001_initial.txt", "SELECT 1;\n-- down\n"},
        {"no down line", "0001_initial.sql", "SELECT 1;\n"},
        {"down inside a line is not the line", "0001_initial.sql", "SELECT 1; -- down\n"},
        {"nothing before down", "0001_initial.sql", "-- only a comment\n-- down\nSELECT 1;"},
        {"open quote", "0001_initial.sql", "SELECT 'x;\n-- down\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = migrate::ParseMigration(c.file, c.text);
        ASSERT_TRUE(m.has_error());
        // The message has to name the file, since many are read in one go.
        EXPECT_NE(m.error().Message().find(c.file), std::string::npos) << m.error().Message();
    }
}

// Gives every file the same minimal text, so only the names matter. An empty down part is
// accepted.
std::vector<migrate::Migration> parsed(const std::vector<std::string>& files) {
    std::vector<migrate::Migration> out;
    for (const auto& f : files) {
        auto m = migrate::ParseMigration(f, "SELECT 1;\n-- down\n");
        EXPECT_FALSE(m.has_error());
        out.push_back(*m);
    }
    return out;
}

TEST(SortMigrations, SortsByNumberAndAcceptsGaps) {
    auto sorted = migrate::SortMigrations(parsed({"0031_c.sql", "0001_a.sql", "0010_b.sql"}));
    ASSERT_FALSE(sorted.has_error());
    std::vector<int> versions;
    for (const auto& m : *sorted) {
        versions.push_back(m.version);
    }
    EXPECT_EQ(versions, (std::vector<int>{1, 10, 31}));
}

TEST(SortMigrations, RefusesTwoFilesWithOneNumber) {
    // Names differ but the number is the same, and the number alone decides; the error names both
    // files.
    auto sorted = migrate::SortMigrations(parsed({"0010_a.sql", "0010_b.sql"}));
    ASSERT_TRUE(sorted.has_error());
    EXPECT_NE(sorted.error().Message().find("0010_a.sql and 0010_b.sql"), std::string::npos);
}

// A migration merged after a higher one was applied still runs (engineers land in any order);
// one the program does not know, and one changed since, are reported.
TEST(PlanFor, FillsGapsAndReportsUnknownAndChanged) {
    auto known = *migrate::SortMigrations(parsed({"0001_a.sql", "0010_b.sql", "0020_c.sql"}));
    migrate::SchemaState state;
    state.tracked = true;
    // Version 1 has the right checksum and is settled. 10 has no row, so it is pending although 20
    // is applied. 20 has a row with another checksum, so it is changed, not pending. 30 is in no
    // file, so it is unknown.
    state.applied = {{1, "a", known[0].checksum, ""}, {20, "c", "0000", ""}, {30, "d", "1111", ""}};
    const auto plan = migrate::PlanFor(state, known);
    ASSERT_EQ(plan.pending.size(), 1U);
    EXPECT_EQ(plan.pending[0]->version, 10);
    ASSERT_EQ(plan.unknown.size(), 1U);
    EXPECT_EQ(plan.unknown[0].version, 30);
    EXPECT_EQ(plan.changed, (std::vector<std::string>{"0020_c"}));
    EXPECT_FALSE(plan.UpToDate());
}

TEST(ColumnsCreatedBy, ReadsColumnsButNotKeys) {
    // The commas inside 'x,y' and DECIMAL(10, 2) must not start a new column, and the key and
    // constraint clauses are not columns. A backquoted `key` is one, though. The ALTER adds
    // nothing to the result, so "other" is not expected.
    const std::vector<std::string> statements = {
        "CREATE TABLE IF NOT EXISTS `t_a` (\n `id` BIGINT NOT NULL, `name` VARCHAR(64) "
        "DEFAULT 'x,y', amount DECIMAL(10, 2),\n PRIMARY KEY (`id`),\n KEY `k` (`name`, amount),"
        "\n UNIQUE KEY u (`id`), CONSTRAINT c CHECK (amount > 0)) ENGINE = InnoDB",
        "create table t_b (`key` INT)",
        "ALTER TABLE `t_a` ADD COLUMN `other` INT",
    };
    const auto tables = migrate::ColumnsCreatedBy(statements);
    ASSERT_EQ(tables.size(), 2U);
    EXPECT_EQ(tables.at("t_a"), (std::vector<std::string>{"id", "name", "amount"}));
    EXPECT_EQ(tables.at("t_b"), (std::vector<std::string>{"key"}));
}

TEST(MissingColumns, NamesTableAndColumnOfTablesPresentOnly) {
    // t_a lacks port and is reported; t_gone is absent as a whole, so its id is not.
    const migrate::TableColumns want = {{"t_a", {"id", "port"}}, {"t_gone", {"id"}}};
    const migrate::TableColumns have = {{"t_a", {"id"}}};
    EXPECT_EQ(migrate::MissingColumns(want, have), (std::vector<std::string>{"t_a.port"}));
}

// Every file of deploy/migrations reads, and the first one creates the tables of the first
// release with every statement safe to run again (adopt runs them on existing tables).
TEST(AppMigrations, AllFilesParseAndTheFirstIsRerunnable) {
    auto migrations = migrate::AppMigrations();
    ASSERT_FALSE(migrations.has_error()) << migrations.error().Message();
    ASSERT_FALSE(migrations->empty());
    const auto& first = migrations->front();
    EXPECT_EQ(first.Label(), "0001_initial");
    for (const auto& statement : first.up) {
        SCOPED_TRACE(statement.substr(0, 60));
        const bool rerunnable = statement.find("CREATE TABLE IF NOT EXISTS") != std::string::npos ||
                                statement.find(" MODIFY ") != std::string::npos;
        EXPECT_TRUE(rerunnable);
    }
    const auto tables = migrate::ColumnsCreatedBy(first.up);
    // A lower bound: further tables in the first migration do not fail the test.
    for (const char* table : {"t_account", "t_role", "t_db", "t_db_sql", "t_machine",
                              "t_terminal_session", "t_operation_log", "t_token_revocation"}) {
        EXPECT_TRUE(tables.contains(table)) << table;
    }
}

}  // namespace
