// The server's start against the schema versions it may find: the real executable and a real
// MariaDB.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/model/migrate/app_migrations.h"
#include "support/mariadb_server.h"
#include "tests/support/server_process.h"

namespace {

using tests::support::Schema;
using tests::support::ServerConfig;
using tests::support::ServerProcess;
using tests::support::SharedMariaDb;

// With false the key is left out rather than written as false, so the server runs on its default.
ServerConfig configFor(std::string_view database, bool migrateOnStart) {
    ServerConfig config;
    config.Mysql = SharedMariaDb().MysqlConfig(database);
    if (migrateOnStart) {
        config.ExtraServerYaml = "migrate-on-start: true\n";
    }
    return config;
}

// What the server wrote before it stopped at start ("" when it came up).
std::string startFailure(const ServerConfig& config) {
    try {
        // A failed start shows as an exception from the constructor, whose text the tests search
        // for the exit status and log lines. A server that comes up is destroyed at the end of
        // this block.
        ServerProcess server(config);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

std::size_t count(const std::string& text, std::string_view part) {
    std::size_t n = 0;
    // Moves on by one character, not by the length of part, so overlapping matches count too: "aa"
    // is found in "aaa" at 0 and at 1, giving 2.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// "1;40;": the versions of every migration the server was built with.
std::string allVersions() {
    std::string versions;
    auto migrations = base::model::migrate::AppMigrations();
    EXPECT_FALSE(migrations.has_error());
    for (const auto& m : *migrations) {
        versions += std::to_string(m.version) + ";";
    }
    return versions;
}

// Builds the same form as allVersions, so the two can be compared as strings; rows 1 and 40 give
// "1;40;". ORDER BY fixes the order, which has to match that of AppMigrations().
std::string recordedVersions(std::string_view database) {
    std::string versions;
    for (const auto& row : SharedMariaDb().QueryAsRoot(
             "SELECT version FROM t_schema_migration ORDER BY version", database)) {
        versions += *row[0] + ";";
    }
    return versions;
}

TEST(SchemaAtStart, NewerSchemaStopsTheStart) {
    constexpr std::string_view kDb = "opsconsole_start_newer";
    SharedMariaDb().CreateDatabase(kDb, Schema::Load);
    // Records a migration this server was not built with. The message expected below joins its
    // version and name into 9999_later.
    SharedMariaDb().ExecAsRoot(
        "INSERT INTO t_schema_migration VALUES (9999, 'later', REPEAT('0', 64), UTC_TIMESTAMP())",
        kDb);
    // Migrating on start must not get past a newer schema, so both settings have to fail alike.
    for (bool migrateOnStart : {false, true}) {
        SCOPED_TRACE(migrateOnStart);
        const std::string failure = startFailure(configFor(kDb, migrateOnStart));
        EXPECT_NE(failure.find("status 512"), std::string::npos) << failure;
        EXPECT_NE(failure.find("[PANIC]"), std::string::npos) << failure;
        EXPECT_NE(failure.find("schema is newer than this server: it has 9999_later"),
                  std::string::npos)
            << failure;
    }
}

TEST(SchemaAtStart, OlderSchemaStopsUnlessMigrateOnStart) {
    constexpr std::string_view kDb = "opsconsole_start_older";
    SharedMariaDb().CreateDatabase(kDb, Schema::Load);
    // As a release before this one left it: the first migration not yet recorded as applied
    // would be indistinguishable from hand-made tables, so take all of it back.
    for (const auto& row : SharedMariaDb().QueryAsRoot(
             "SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE() "
             "AND table_name NOT IN ('t_schema_migration', 't_schema_lock')",
             kDb)) {
        SharedMariaDb().ExecAsRoot("DROP TABLE `" + *row[0] + "`", kDb);
    }
    // The table stays and is only emptied: that sets this database apart from a hand-made one,
    // which has no t_schema_migration and is served with a warning.
    SharedMariaDb().ExecAsRoot("DELETE FROM t_schema_migration", kDb);
    const std::string failure = startFailure(configFor(kDb, false));
    EXPECT_NE(failure.find("status 512"), std::string::npos) << failure;
    EXPECT_NE(failure.find("lacks 0001_initial"), std::string::npos) << failure;
    EXPECT_NE(failure.find("): run opsconsole-migrate up"), std::string::npos) << failure;

    // Runs on the database the refused start left behind. Seeing 0001_initial applied here also
    // shows that the refused start had not applied it.
    ServerProcess server(configFor(kDb, true));
    EXPECT_TRUE(server.WaitForStderr("schema migration: applied 0001_initial"));
    EXPECT_EQ(recordedVersions(kDb), allVersions());
    // A login that is turned down still answers 200, with the reason in the body, so an unknown
    // user is enough here.
    EXPECT_EQ(
        server.Fetch("POST", "/api/accounts/login", R"({"username":"x","password":"y"})").Status,
        200);
}

TEST(SchemaAtStart, EmptyDatabaseIsMigratedOnlyWithMigrateOnStart) {
    constexpr std::string_view kDb = "opsconsole_start_empty";
    SharedMariaDb().CreateDatabase(kDb, Schema::None);
    {
        ServerProcess server(configFor(kDb, false));
        // The server must have reached its schema check before the tables are counted, or finding
        // none would prove nothing.
        EXPECT_TRUE(server.WaitForStderr("run opsconsole-migrate adopt"));
        EXPECT_EQ(SharedMariaDb().QueryAsRoot("SHOW TABLES", kDb).size(), 0U);
    }
    ServerProcess server(configFor(kDb, true));
    EXPECT_TRUE(server.WaitForStderr("schema migration: applied 0001_initial"));
    EXPECT_EQ(recordedVersions(kDb), allVersions());
}

// Today's installations: tables loaded by hand, no t_schema_migration. Served as before, with
// one line that says what to do.
TEST(SchemaAtStart, HandMadeDatabaseIsServedWithOneWarning) {
    constexpr std::string_view kDb = "opsconsole_start_handmade";
    SharedMariaDb().CreateDatabase(kDb, Schema::None);
    std::ifstream in(std::string(OPSCONSOLE_SOURCE_DIR) +
                     "/tests/base/model/migrate/schema_before_migrations.sql");
    std::stringstream schema;
    schema << in.rdbuf();
    SharedMariaDb().ExecAsRoot(schema.str(), kDb);

    // Migration is switched on here, yet a hand-made database must not be taken over: the last
    // check finds no t_schema_migration.
    ServerProcess server(configFor(kDb, true));
    ASSERT_TRUE(server.WaitForStderr("Listening and serving HTTP"));
    // Read only once the server is listening, so that the count covers the messages of the start.
    const std::string err = server.Stderr();
    EXPECT_EQ(count(err, "run opsconsole-migrate adopt"), 1U) << err;
    EXPECT_EQ(SharedMariaDb().QueryAsRoot("SHOW TABLES LIKE 't_schema_migration'", kDb).size(), 0U);
}

TEST(SchemaAtStart, TwoInstancesStartingAtOnceMigrateOnce) {
    constexpr std::string_view kDb = "opsconsole_start_twice";
    SharedMariaDb().CreateDatabase(kDb, Schema::None);
    auto start = [&] { return std::make_unique<ServerProcess>(configFor(kDb, true)); };
    // launch::async gives each start its own thread, so the two can overlap. A deferred start
    // would run inside get(), one after the other, and the race would be gone.
    auto a = std::async(std::launch::async, start);
    auto b = std::async(std::launch::async, start);
    auto first = a.get();
    auto second = b.get();
    ASSERT_TRUE(first->WaitForStderr("Listening and serving HTTP"));
    ASSERT_TRUE(second->WaitForStderr("Listening and serving HTTP"));
    const std::string both = first->Stderr() + second->Stderr();
    // Either instance may win, so the logs are joined: one applied line across both means that the
    // other did not repeat the work.
    EXPECT_EQ(count(both, "schema migration: applied 0001_initial"), 1U) << both;
    EXPECT_EQ(recordedVersions(kDb), allVersions());
    // Both must serve, not only the one that migrated; the body has to hold the message for a
    // wrong user name or password.
    for (const auto* server : {first.get(), second.get()}) {
        const auto answer =
            server->Fetch("POST", "/api/accounts/login", R"({"username":"x","password":"y"})");
        EXPECT_EQ(answer.Status, 200);
        EXPECT_NE(answer.Body.find("用户名或密码错误"), std::string::npos) << answer.Body;
    }
}

}  // namespace
