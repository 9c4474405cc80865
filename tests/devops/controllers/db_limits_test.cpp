// The limits of the database console through the real server process: connect and read
// limits, the statement time limit, answer bounds, the pool's wait limit, cancellation when
// the client leaves, read-only sessions and their reset between requests.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/ctx/token.h"
#include "tests/devops/controllers/request_text.h"
#include "tests/devops/db/target_db.h"
#include "tests/support/eventually.h"
#include "tests/support/local_server.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/server_process.h"
#include "tests/support/silent_listener.h"
#include "tests/support/test_token.h"

namespace {

using tests::support::Eventually;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tests::controllers::UrlEscape;
using tests::support::ServerConfig;
using tests::support::ServerProcess;
using tests::support::SharedMariaDb;
using tests::target::DbRow;
using tests::target::SharedTargetDb;

// Holds the registrations (t_db rows) that the server looks up. The databases being queried are
// separate ones, and a registered row points to them.
constexpr std::string_view kAppDb = "opsconsole_dbconsole_limits";
// Signs the tokens made by token() and is also given to the server, which must use the same key to
// accept them.
constexpr std::string_view kTokenKey = "dblimits-test-token-key-77c3a1";

// The application database of these tests, made on first use.
void ensureAppDb() {
    // The static initializer runs once however often the function is called. Both startServer()
    // and registerDb() call it, because a test may register a row before any server has started.
    static const bool created = [] {
        SharedTargetDb();
        SharedMariaDb().CreateDatabase(kAppDb, tests::support::Schema::Load);
        return true;
    }();
    (void)created;
}

// A server whose dbs section is dbsYaml (indented keys), over the application database.
std::unique_ptr<ServerProcess> startServer(std::string_view dbsYaml) {
    ensureAppDb();
    ServerConfig config;
    config.Mysql = SharedMariaDb().MysqlConfig(kAppDb);
    config.TokenKey = std::string(kTokenKey);
    // The text is pasted below the dbs: key, so each line needs its two-space indent and its line
    // feed. For example "  pool-wait: 1s\n" becomes dbs.pool-wait.
    config.ExtraYaml = "dbs:\n" + std::string(dbsYaml);
    return std::make_unique<ServerProcess>(config);
}

std::string token() { return tests::support::TestToken(7, "alice", kTokenKey); }

// Returns the id of the new registration, which is the number used in /api/dbs/<id>/ paths and in
// the server's log lines.
std::uint64_t registerDb(const DbRow& row) {
    ensureAppDb();
    return SharedTargetDb().Register(kAppDb, row);
}

// The SQL travels in the query string, so blanks, quotes and percent signs must be escaped or the
// server would read another statement.
std::string selectPath(std::uint64_t id, std::string_view sql) {
    return "/api/dbs/" + std::to_string(id) + "/select?selectSql=" + UrlEscape(sql);
}

// Runs one query as alice and returns the body alone. Success and failure are told apart by the
// code inside the JSON. The call blocks until the answer is complete, so tests that need parallel
// queries use threads or raw connections.
std::string select(const ServerProcess& server, std::uint64_t id, std::string_view sql) {
    return server.Fetch("GET", selectPath(id, sql), {}, {{"Authorization", token()}}).Body;
}

// The message is spliced in without JSON escaping, so it must not contain double quotes or
// backslashes.
std::string bizError(std::string_view msg) {
    return R"j({"code":400,"msg":")j" + std::string(msg) + R"j(","data":null})j";
}

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.starts_with(prefix);
}

// The sessions of the target user that run the statement text, as root sees them.
int runningStatements(std::string_view like) {
    // In the process list, info holds the running statement and is NULL for an idle session, so
    // pooled connections at rest are not counted. The user filter also leaves out this very query,
    // which runs as root and contains the searched text itself.
    auto rows = SharedMariaDb().QueryAsRoot(
        "SELECT count(*) FROM information_schema.processlist WHERE user = " +
        tests::target::SqlQuote(SharedTargetDb().User()) + " AND info LIKE " +
        tests::target::SqlQuote(std::string("%") + std::string(like) + "%"));
    return std::stoi(rows.at(0).at(0).value());
}

// The server's peak resident memory, in KiB (VmHWM).
long peakRssKiB(const ServerProcess& server) {
    // VmHWM is the highest value since the process started and does not fall again. A fixture's
    // server is shared, so the peak includes what earlier tests in the same process used. The
    // caller compares it with 300 * 1024 = 307200 KiB, that is 300 MiB.
    std::ifstream status("/proc/" + std::to_string(server.Pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            // Skips the six characters of "VmHWM:". stol then passes over the padding and stops at
            // the unit behind the number.
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// Connect limit 1 s, read limit 1 s, no statement limit.
class DbTimeLimitsTest : public testing::Test {
  protected:
    // Limits are fixed when a server starts, so each fixture runs a process with its own settings.
    // It is started by the first call and shared by the tests of that fixture.
    static ServerProcess& server() {
        static auto process =
            startServer("  connect-timeout: 1s\n  read-timeout: 1s\n  statement-timeout: 0\n");
        return *process;
    }
};

TEST_F(DbTimeLimitsTest, ADatabaseThatNeverAnswersEndsWithinTheConnectLimit) {
    // Keeps a port open on which no database handshake ever arrives. It must live until the query
    // has ended, otherwise the connection would be refused at once and the limit would not be
    // tested.
    tests::support::SilentListener silent;
    DbRow row = SharedTargetDb().Row();
    row.Name = "silent-db";
    row.Port = silent.Port();
    const std::uint64_t id = registerDb(row);
    // Starts the process before the clock does, so that its startup time is not counted against
    // the 5 s below.
    server();

    const auto start = Clock::now();
    const std::string body = select(server(), id, "select 1");
    EXPECT_LT(Clock::now() - start, 5s);
    // Error 2013 is the client library's "lost connection" code. Only the beginning is compared,
    // as the rest of the library's text is not what this test is about.
    EXPECT_TRUE(startsWith(body, R"j({"code":400,"msg":"数据库连接失败: Error 2013 )j")) << body;
    EXPECT_TRUE(server().WaitForStderr(
        "database " + std::to_string(id) +
        " \"silent-db\" at 127.0.0.1:" + std::to_string(silent.Port()) + ": cannot connect: "));
}

TEST_F(DbTimeLimitsTest, AnAnswerSlowerThanTheReadLimitEndsTheQuery) {
    DbRow row = SharedTargetDb().Row();
    row.Name = "slow-db";
    const std::uint64_t id = registerDb(row);
    // This query shows that the database is reachable within the same limits. The failure that
    // follows can then be put down to the slow answer and not to connecting.
    ASSERT_EQ(select(server(), id, "select 1 AS a"),
              R"j({"code":200,"msg":"success","data":[{"a":"1"}]})j");

    const auto start = Clock::now();
    const std::string body = select(server(), id, "select sleep(8) AS slept");
    // The bound lies below the 8 s of sleep, so a server that simply waited for the result would
    // miss it. With the 1 s read limit there is ample room for a slow machine.
    EXPECT_LT(Clock::now() - start, 6s);
    EXPECT_TRUE(startsWith(body, R"j({"code":400,"msg":"查询失败: Error 2013 )j")) << body;
    EXPECT_TRUE(server().WaitForStderr(
        "database " + std::to_string(id) + " \"slow-db\" at 127.0.0.1:" +
        std::to_string(SharedMariaDb().Port()) + ": query failed: Error 2013 "));
    // The broken connection is not reused: the next query runs on a new one.
    EXPECT_EQ(select(server(), id, "select 2 AS b"),
              R"j({"code":200,"msg":"success","data":[{"b":"2"}]})j");
}

// Statement limit 1 s, answers of at most 1000 rows and 64 KiB of JSON.
class DbAnswerLimitsTest : public testing::Test {
  protected:
    // The byte limit of 65536 is 64 KiB, the figure that the refusal message shows.
    static ServerProcess& server() {
        static auto process =
            startServer("  statement-timeout: 1s\n  max-rows: 1000\n  max-answer-bytes: 65536\n");
        return *process;
    }
    // Registered once and shared, since the tests of this fixture only read from the target.
    static std::uint64_t id() {
        static const std::uint64_t registered = registerDb(SharedTargetDb().Row());
        return registered;
    }
};

TEST_F(DbAnswerLimitsTest, AStatementLongerThanTheLimitIsStoppedByTheServer) {
    const auto start = Clock::now();
    const std::string body = select(server(), id(), "select sleep(10) AS slept");
    EXPECT_LT(Clock::now() - start, 5s);
    // 1969 is MariaDB's own code for an exceeded max_statement_time, so the database itself
    // stopped the statement. Had the connection's read limit ended it, the error would have been
    // 2013 as in the fixture above.
    EXPECT_EQ(body, bizError("查询失败: Error 1969 (70100): Query execution was interrupted "
                             "(max_statement_time exceeded)"));
    EXPECT_TRUE(server().WaitForStderr("query failed: Error 1969 (70100)"));
}

TEST_F(DbAnswerLimitsTest, AnswersBeyondTheRowOrJsonLimitAreRefused) {
    struct Case {
        std::string_view name, sql, want;
    };
    // Each case breaks one limit. The first has far more than 1000 rows. The second has just 100
    // rows, but 100 * 1000 characters are 100000 bytes and exceed 65536. The seq_1_to_N tables
    // come from MariaDB's sequence engine and need no setup.
    const Case cases[] = {
        {"ten million rows", "select seq from seq_1_to_10000000",
         "查询失败: the result exceeds the limit of 1000 rows"},
        {"wide rows", "select repeat('x', 1000) AS x from seq_1_to_100",
         "查询失败: the result exceeds the limit of 64 KiB of JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(select(server(), id(), c.sql), bizError(c.want));
    }
    // At the limits the answer is whole.
    const std::string rows = select(server(), id(), "select seq from seq_1_to_1000");
    // Exactly 1000 rows are accepted, so the row limit is inclusive. A row such as {"seq":"1000"}
    // takes 14 bytes and a comma, so the answer stays near 15000 bytes, well within the byte
    // limit.
    EXPECT_TRUE(rows.ends_with(R"j({"seq":"1000"}]})j")) << rows.substr(0, 200);
    EXPECT_TRUE(server().WaitForStderr("query failed: the result exceeds the limit of 1000 rows"));
}

// Pool wait 1 s, other limits as by default.
class DbPoolLimitsTest : public testing::Test {
  protected:
    static ServerProcess& server() {
        static auto process = startServer("  pool-wait: 1s\n");
        return *process;
    }
};

TEST_F(DbPoolLimitsTest, AQueryGivesUpWaitingForABusyPool) {
    const std::uint64_t id = registerDb(SharedTargetDb().Row());
    ASSERT_EQ(select(server(), id, "select 1 AS a"),
              R"j({"code":200,"msg":"success","data":[{"a":"1"}]})j");
    std::vector<std::thread> holders;
    // Five is the size of the pool, as the refusal message below states. Each thread blocks in
    // select() and keeps one connection occupied.
    for (int i = 0; i < 5; ++i) {
        holders.emplace_back([&] { select(server(), id, "select sleep(5) AS busy_pool_wait"); });
    }
    // Waits until the database itself shows all five sleeps. Without this the next query could
    // still find a free connection and succeed.
    ASSERT_TRUE(Eventually([] { return runningStatements("busy_pool_wait") == 5; }, 5s));
    const auto start = Clock::now();
    const std::string body = select(server(), id, "select 2 AS b");
    // The refusal is due after about 1 s, while the sleeps take 5 s. The bound shows that the
    // query did not wait for them to finish.
    EXPECT_LT(Clock::now() - start, 4s);
    EXPECT_EQ(body, bizError("查询失败: all 5 connections are busy; none came free within 1s"));
    // The threads use id by reference, and destroying a std::thread that is still joinable ends
    // the program, so all of them are joined before the test returns.
    for (auto& t : holders) {
        t.join();
    }
    EXPECT_TRUE(server().WaitForStderr("query not run: all 5 connections are busy"));
}

TEST_F(DbPoolLimitsTest, ClientsThatLeaveHaveTheirQueriesKilled) {
    const std::uint64_t id = registerDb(SharedTargetDb().Row());
    // Five long queries whose clients hang up: before, they held the whole pool for a minute.
    {
        // The vector belongs to the inner block. Leaving the block destroys the connections, and
        // that is the moment the clients leave.
        std::vector<std::unique_ptr<tests::support::RawConnection>> clients;
        for (int i = 0; i < 5; ++i) {
            clients.push_back(std::make_unique<tests::support::RawConnection>(server().Port()));
            // The request is written without reading an answer. select() could not be used here,
            // because it returns only once the query is over.
            clients.back()->Send(
                tests::support::RawRequest("GET", selectPath(id, "select sleep(60) AS left_behind"),
                                           "Authorization: " + token() + "\r\n"));
        }
        // The queries must be seen running before the clients leave, otherwise the later count of
        // 0 could be met by queries that had not begun.
        ASSERT_TRUE(Eventually([] { return runningStatements("left_behind") == 5; }, 5s));
    }
    // The sleeps would last 60 s by themselves, so reaching 0 within 5 s means that they were
    // ended early.
    EXPECT_TRUE(Eventually([] { return runningStatements("left_behind") == 0; }, 5s));
    const auto start = Clock::now();
    EXPECT_EQ(select(server(), id, "select 3 AS c"),
              R"j({"code":200,"msg":"success","data":[{"c":"3"}]})j");
    EXPECT_LT(Clock::now() - start, 5s);  // before: a minute, until the sleeps ended
    EXPECT_TRUE(server().WaitForStderr("query failed: the client left; the query was stopped"));
}

TEST_F(DbPoolLimitsTest, TenMillionRowsStayWithinBoundedMemory) {
    const std::uint64_t id = registerDb(SharedTargetDb().Row());
    const std::string body =
        select(server(), id, "select seq, seq * 2 AS twice from seq_1_to_10000000");
    // This fixture sets no max-rows, so the 200000 in the message is the default limit. The
    // statement asks for fifty times as many rows.
    EXPECT_EQ(body, bizError("查询失败: the result exceeds the limit of 200000 rows"));
    // Before the row limit this answer peaked above 1 GB.
    EXPECT_LT(peakRssKiB(server()), 300 * 1024);
}

}  // namespace

namespace {

TEST_F(DbPoolLimitsTest, QueriesCannotWriteEvenForAUserThatMay) {
    // Runs as root and can be repeated, because the database is dropped and the user replaced
    // first. The user gets every right on the schema, so missing privileges cannot be what stops
    // the writes. A sequence and a function are needed because both let a plain SELECT change
    // data.
    SharedMariaDb().ExecAsRoot(
        "DROP DATABASE IF EXISTS opsconsole_rw; CREATE DATABASE opsconsole_rw;"
        "CREATE OR REPLACE USER 'opsconsole_rw'@'%' IDENTIFIED BY 'rw-Pw-9';"
        "GRANT ALL ON opsconsole_rw.* TO 'opsconsole_rw'@'%';"
        "CREATE SEQUENCE opsconsole_rw.s; CREATE TABLE opsconsole_rw.r (i INT);"
        "CREATE FUNCTION opsconsole_rw.bump() RETURNS INT MODIFIES SQL DATA "
        "BEGIN INSERT INTO opsconsole_rw.r VALUES (1); RETURN 1; END",
        "mysql");
    DbRow row = SharedTargetDb().Row();
    row.Username = "opsconsole_rw";
    row.Password = "rw-Pw-9";
    row.Database = "opsconsole_rw";
    const std::uint64_t id = registerDb(row);
    // Both statements begin with select and therefore pass a check of the text. The refusal comes
    // from the database, as error 1792 for a write in a read-only transaction.
    for (std::string_view sql : {"select nextval(s)", "select bump()"}) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(select(server(), id, sql),
                  bizError("查询失败: Error 1792 (25006): Cannot execute statement in a READ "
                           "ONLY transaction"));
    }
    // Looks at the data itself: the table is still empty and the sequence still stands at 1, its
    // start value, so neither statement had an effect before it failed.
    EXPECT_EQ(SharedMariaDb().QueryAsRoot("SELECT (SELECT count(*) FROM opsconsole_rw.r), "
                                          "(SELECT next_not_cached_value FROM opsconsole_rw.s)"),
              (std::vector<tests::support::SqlRow>{{"0", "1"}}));
}

TEST_F(DbPoolLimitsTest, ALockTakenByAQueryEndsWithTheRequest) {
    const std::uint64_t id = registerDb(SharedTargetDb().Row());
    // A lock from get_lock belongs to the session and would outlive the request on a pooled
    // connection. The timeout of 0 makes the call answer at once, and "1" means that the lock was
    // obtained. Root then asks from another session whether it is free again.
    EXPECT_EQ(select(server(), id, "select get_lock('opsconsole_console_lock', 0) AS got"),
              R"j({"code":200,"msg":"success","data":[{"got":"1"}]})j");
    // Before, the pooled connection kept holding it while idle.
    EXPECT_EQ(SharedMariaDb().QueryAsRoot("SELECT IS_FREE_LOCK('opsconsole_console_lock')"),
              (std::vector<tests::support::SqlRow>{{"1"}}));
}

}  // namespace

namespace {

TEST_F(DbPoolLimitsTest, QueriesThatWriteFilesOrVariablesAreNotSent) {
    const std::uint64_t id = registerDb(SharedTargetDb().Row());
    struct Case {
        std::string_view sql, want;
    };
    constexpr Case kCases[] = {
        {"select 1 into outfile '/tmp/opsconsole-console-out'",
         "查询失败: the console does not write files (INTO OUTFILE)"},
        {"select 1 /*!into dumpfile '/tmp/opsconsole-console-dump'*/",
         "查询失败: the console does not write files (INTO DUMPFILE)"},
        {"select @secret:='s3cret'", "查询失败: the console does not set variables (:=)"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(select(server(), id, c.sql), bizError(c.want));
    }
    // The same words inside a string literal are data. A plain text search would refuse this
    // query, so the check has to tell literals from clauses.
    EXPECT_EQ(select(server(), id, "select 'into outfile' AS quoted"),
              R"j({"code":200,"msg":"success","data":[{"quoted":"into outfile"}]})j");
}

}  // namespace
