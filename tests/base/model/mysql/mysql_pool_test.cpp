/*
 * Runs MysqlPool against a real MariaDB server shared by the tests. Each test opens a pool of its
 * own, sets its limits, and then watches it from outside through the server's connection id and
 * the pool's counters, which together tell whether a connection was reused, replaced or closed.
 * Other tests compare results of the text and prepared protocols, error texts, transactions,
 * session resets and the killing of a running statement. Where threads are involved, the tests
 * wait for an observable state before they go on.
 */
#include "base/model/mysql/mysql_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/model/mysql/connect_options.h"
#include "support/mariadb_server.h"

namespace {

using base::model::ConnectOptions;
using base::model::ExecResult;
using base::model::MysqlConn;
using base::model::MysqlPool;
using base::model::ResultRow;
using base::model::SqlValue;
using tests::support::SharedMariaDb;

using Rows = std::vector<std::vector<std::string>>;

// Returns a fresh copy that each test may alter. EXPECT is used because the fatal ASSERT macros
// work only in functions returning void.
ConnectOptions appOptions() {
    ConnectOptions options;
    auto err = base::model::MysqlOptionsFromConfig(SharedMariaDb().MysqlConfig(), options);
    EXPECT_FALSE(err.has_error()) << err.error().Message();
    return options;
}

// Every row as texts; NULL as "<null>".
Rows query(MysqlPool& pool, const std::string& sql, const std::vector<SqlValue>& args = {}) {
    Rows rows;
    auto err = pool.Query(sql, args, [&](const ResultRow& row) {
        std::vector<std::string> cells;
        for (std::size_t i = 0; i < row.Size(); ++i) {
            // NULL needs the separate test because an empty string is a different result and also
            // has no text.
            cells.emplace_back(row.Cell(i).isNull ? "<null>" : std::string(row.Cell(i).Text()));
        }
        rows.push_back(std::move(cells));
    });
    // A failure is recorded without ending the test, and the rows read so far are returned,
    // possibly none. Tests that go on to index the result therefore often assert its size first.
    EXPECT_FALSE(err.has_error()) << sql << ": " << err.error().Message();
    return rows;
}

// CONNECTION_ID() is the server's number for the session, so two equal results mean the same
// connection served both statements. Each call also leaves the pool with one more finished
// statement, which several tests use to open a first connection.
std::string connectionId(MysqlPool& pool) {
    auto rows = query(pool, "SELECT CONNECTION_ID()");
    return rows.empty() ? "" : rows[0][0];
}

// Waits up to 5000 times 2 ms, about ten seconds, then evaluates pred once more, so pred must be
// repeatable. The ASSERT leaves only this function; the calling test continues after a failed
// wait.
template <class Pred>
void waitUntil(Pred pred) {
    // Bounded polling for a state another thread reaches; no fixed sleep decides the outcome.
    for (int i = 0; i < 5000 && !pred(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(pred());
}

TEST(MysqlPool, ConnectsLazilyAndReusesIdleConnection) {
    auto pool = MysqlPool::Open(appOptions());
    // Open itself makes no connection; the first statement does.
    EXPECT_EQ(pool->Stats().open, 0);
    const std::string first = connectionId(*pool);
    EXPECT_EQ(connectionId(*pool), first);
    // The second statement took the connection the first one had given back, so one is open and
    // that one is idle.
    EXPECT_EQ(pool->Stats().open, 1);
    EXPECT_EQ(pool->Stats().idle, 1);
}

TEST(MysqlPool, MaxIdleZeroOpensConnectionPerStatement) {
    auto pool = MysqlPool::Open(appOptions());
    // With no room for idle connections, each one is closed when its statement ends. That is why
    // the ids differ and nothing remains open.
    pool->SetMaxIdleConns(0);
    const std::string first = connectionId(*pool);
    const std::string second = connectionId(*pool);
    EXPECT_NE(first, second);
    EXPECT_EQ(pool->Stats().open, 0);
}

TEST(MysqlPool, MaxOpenOneQueuesConcurrentStatements) {
    auto pool = MysqlPool::Open(appOptions());
    pool->SetMaxOpenConns(1);
    std::string holderId;
    std::string waiterId;
    base::biz::Expected<> waiterErr;
    // Declared outside the transaction because the thread outlives its body: it waits for the
    // connection the body holds, so joining it inside would block both.
    std::thread waiter;
    // The transaction holds the only connection until the second statement is seen waiting.
    auto err = pool->Transact([&](MysqlConn& conn) -> base::biz::Expected<> {
        auto idErr = conn.Query("SELECT CONNECTION_ID()", {}, [&](const ResultRow& row) {
            holderId = std::string(row.Cell(0).Text());
        });
        // Started only after the holder's id was read, from a thread because the statement has to
        // block while the body runs on.
        waiter = std::thread([&] {
            waiterErr = pool->Query("SELECT CONNECTION_ID()", {}, [&](const ResultRow& row) {
                waiterId = std::string(row.Cell(0).Text());
            });
        });
        waitUntil([&] { return pool->Stats().waitCount == 1; });
        // The waiter cannot have written its result yet, as the only connection is still held
        // here.
        EXPECT_TRUE(waiterId.empty());
        return idErr;
    });
    // Joining comes before the checks below, both because the thread writes waiterErr and waiterId
    // and because an ASSERT returning past a joinable thread would end the process.
    waiter.join();
    ASSERT_FALSE(err.has_error()) << err.error().Message();
    ASSERT_FALSE(waiterErr.has_error()) << waiterErr.error().Message();
    // The same id shows that the waiter was handed the holder's connection, not a new one.
    EXPECT_EQ(waiterId, holderId);
    EXPECT_EQ(pool->Stats().open, 1);
}

// Eight threads run 20 statements each, 160 in total, over at most two connections. Waiting for a
// free one must not surface as an error.
TEST(MysqlPool, ManyThreadsShareTwoConnections) {
    auto pool = MysqlPool::Open(appOptions());
    pool->SetMaxOpenConns(2);
    // Counted atomically and checked once after the threads have ended.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                if (pool->Exec("DO 1").has_error()) {
                    ++failures;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_LE(pool->Stats().open, 2);
}

// The idle limit goes from 5 to 1 when the open limit becomes 1. Setting the open limit to 0 lifts
// it again, which the nested Exec needs: its transaction holds one connection, so it must be able
// to open a second. Of the two, one is kept.
TEST(MysqlPool, OpenLimitLowersIdleLimit) {
    auto pool = MysqlPool::Open(appOptions());
    pool->SetMaxIdleConns(5);
    pool->SetMaxOpenConns(1);
    pool->SetMaxOpenConns(0);  // the idle limit stays lowered
    // Two statements at once need two connections; only one may stay idle afterwards.
    auto err =
        pool->Transact([&](MysqlConn&) -> base::biz::Expected<> { return pool->Exec("DO 1"); });
    ASSERT_FALSE(err.has_error()) << err.error().Message();
    EXPECT_EQ(pool->Stats().idle, 1);
}

TEST(MysqlPool, ConnectionPastLifetimeIsReplaced) {
    auto pool = MysqlPool::Open(appOptions());
    // The test and the pool's clock share this time through the pointer, so adding to it ages
    // connections without waiting.
    auto now = std::make_shared<MysqlPool::Clock::time_point>(MysqlPool::Clock::now());
    // Set before the first statement, so the connection's start is taken from the same clock as
    // its later age.
    pool->SetClock([now] { return *now; });
    pool->SetConnMaxLifetime(std::chrono::seconds(100));
    const std::string first = connectionId(*pool);
    *now += std::chrono::seconds(99);
    EXPECT_EQ(connectionId(*pool), first);
    *now += std::chrono::seconds(1);
    // The age is now 99 + 1 = 100 seconds. Reaching the limit exactly is enough for replacement,
    // while 99 seconds still allowed reuse.
    EXPECT_NE(connectionId(*pool), first);
}

TEST(MysqlPool, IdleConnectionClosedByServerIsReplaced) {
    auto pool = MysqlPool::Open(appOptions());
    const std::string first = connectionId(*pool);
    // Killed from another session while it lies idle in the pool, so no statement of the pool is
    // there to notice.
    SharedMariaDb().ExecAsRoot("KILL CONNECTION " + first);
    // KILL only asks the connection to end. Waiting until the server no longer lists it makes sure
    // the next statement meets a closed connection.
    waitUntil([&] {
        return SharedMariaDb().QueryAsRoot(
                   "SELECT COUNT(*) FROM information_schema.processlist WHERE id = " +
                   first)[0][0] == "0";
    });
    // The helper expects success, so the pool must replace the dead connection without showing an
    // error to the caller.
    const std::string second = connectionId(*pool);
    EXPECT_FALSE(second.empty());
    EXPECT_NE(second, first);
}

TEST(MysqlPool, BrokenConnectionIsNotReused) {
    auto pool = MysqlPool::Open(appOptions());
    const std::string first = connectionId(*pool);
    // Killing its own connection fails the statement at the network level.
    auto err = pool->Exec("KILL CONNECTION " + first);
    // Here the connection breaks during the statement, so the error is reported, unlike the loss
    // of an idle connection above.
    ASSERT_TRUE(err.has_error());
    // The broken connection was dropped and not put back among the idle ones.
    EXPECT_EQ(pool->Stats().open, 0);
    EXPECT_NE(connectionId(*pool), first);
}

// The same values read through the text protocol (no arguments) and through a prepared
// statement (an argument) give the same texts.
TEST(MysqlPool, PreparedAndTextResultsAgree) {
    auto pool = MysqlPool::Open(appOptions());
    struct Case {
        std::string_view expr;
        std::string_view want;
    };
    // The binary value contains a zero byte, so its expected text needs an explicit length of 3.
    // Its literal is split before "A" because the hex escape would otherwise take that letter as
    // another digit.
    const Case cases[] = {
        {"1", "1"},
        {"-5", "-5"},
        {"18446744073709551615", "18446744073709551615"},
        {"1.50", "1.50"},
        {"CAST(1.1 AS FLOAT)", "1.1"},
        {"0.1e0 + 0.2e0", "0.30000000000000004"},
        {"1e300", "1e300"},
        {"NULL", "<null>"},
        {"''", ""},
        {"'abc'", "abc"},
        {"'主键'", "主键"},
        {"_binary x'00ff41'", std::string_view("\0\xff"
                                               "A",
                                               3)},
        {"DATE '2021-04-20'", "2021-04-20"},
        {"TIMESTAMP '2021-04-20 10:00:00'", "2021-04-20 10:00:00"},
        {"CAST('2021-04-20 10:00:00.5' AS DATETIME(6))", "2021-04-20 10:00:00.500000"},
        {"CAST('2021-04-20 10:00:00.5' AS DATETIME(2))", "2021-04-20 10:00:00.50"},
        {"TIME '-01:02:03'", "-01:02:03"},
        {"CAST('838:59:59' AS TIME)", "838:59:59"},
        {"YEAR('2021-01-01')", "2021"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        const std::string sql = "SELECT " + std::string(c.expr);
        auto text = query(*pool, sql);
        // Adding a bound column switches to the prepared protocol and leaves the first column as
        // it was, so cell 0 can be compared between the two results.
        auto prepared = query(*pool, sql + ", ?", {SqlValue(std::int64_t{7})});
        ASSERT_EQ(text.size(), 1u);
        ASSERT_EQ(prepared.size(), 1u);
        EXPECT_EQ(text[0][0], c.want);
        EXPECT_EQ(prepared[0][0], c.want);
        EXPECT_EQ(prepared[0][1], "7");
    }
}

TEST(MysqlPool, TableColumnsReadAlikeThroughBothProtocols) {
    // The table is created through the root connection, and dropped first so that an earlier run
    // on the shared server does not matter.
    auto& db = SharedMariaDb();
    db.ExecAsRoot(
        "DROP TABLE IF EXISTS pool_types;"
        "CREATE TABLE pool_types (f FLOAT, d DOUBLE, dec2 DECIMAL(10,2), b BIT(4), "
        "ti TINYINT, u BIGINT UNSIGNED, ts TIMESTAMP(3) NULL, e ENUM('x','y'), j JSON);"
        "INSERT INTO pool_types VALUES (3.14159, 2.5e-7, 12.3, b'101', -128, 42, "
        "'2021-04-20 10:00:00.123', 'y', '{\"a\": 1}')");
    auto pool = MysqlPool::Open(appOptions());
    auto text = query(*pool, "SELECT * FROM pool_types");
    // The condition is true for the bound 1.0. Its purpose is to bring in an argument, and with it
    // the prepared protocol, without adding a column.
    auto prepared = query(*pool, "SELECT * FROM pool_types WHERE ? = 1", {SqlValue(1.0)});
    ASSERT_EQ(text.size(), 1u);
    // Compares the whole row, so the columns with no expected text below must still agree between
    // the protocols.
    EXPECT_EQ(prepared, text);
    EXPECT_EQ(text[0][0], "3.14159");
    EXPECT_EQ(text[0][2], "12.30");
    // A BIT column arrives as raw bytes: b'101' is the single byte 5, not the digit "5".
    EXPECT_EQ(text[0][3], "\x05");
    EXPECT_EQ(text[0][6], "2021-04-20 10:00:00.123");
}

// The sizes lie just below and at 1024 bytes and far above it. The short column after the long
// value shows that reading the long one does not disturb what follows.
TEST(MysqlPool, LongValuesArriveWhole) {
    auto pool = MysqlPool::Open(appOptions());
    for (std::size_t size : {1023u, 1024u, 100000u, 3000000u}) {
        SCOPED_TRACE(size);
        const std::string sql = "SELECT REPEAT('x', " + std::to_string(size) + "), 'tail'";
        auto text = query(*pool, sql);
        // The bound value is NULL, so the row also carries a NULL after the long text.
        auto prepared = query(*pool, sql + ", ?", {SqlValue(nullptr)});
        ASSERT_EQ(text.size(), 1u);
        ASSERT_EQ(prepared.size(), 1u);
        EXPECT_EQ(text[0][0].size(), size);
        EXPECT_EQ(prepared[0][0], text[0][0]);
        EXPECT_EQ(prepared[0][1], "tail");
        EXPECT_EQ(prepared[0][2], "<null>");
    }
}

TEST(MysqlPool, ManyRowsStreamInOrder) {
    auto pool = MysqlPool::Open(appOptions());
    // Ten digits cross-joined four times: 1 to 10000.
    const std::string digits =
        "(SELECT 0 d UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL "
        "SELECT 3 UNION ALL SELECT 4 UNION ALL SELECT 5 UNION ALL SELECT 6 "
        "UNION ALL SELECT 7 UNION ALL SELECT 8 UNION ALL SELECT 9)";
    // The four digits form i = 1 + a + 10b + 100c + 1000e, from 1 up to 1 + 9 + 90 + 900 + 9000 =
    // 10000. The second column changes length with each row, 0 to 299 characters, so a buffer kept
    // from the previous row would show.
    const std::string sql =
        "SELECT i, REPEAT('y', i % 300) FROM (SELECT 1 + a.d + 10 * b.d + "
        "100 * c.d + 1000 * e.d AS i FROM " +
        digits + " a, " + digits + " b, " + digits + " c, " + digits +
        " e) n WHERE i > 0 ORDER BY i";
    for (bool prepared : {false, true}) {
        SCOPED_TRACE(prepared);
        std::int64_t expect = 1;
        bool ordered = true;
        auto err = pool->Query(
            prepared ? sql + ", ?" : sql,
            prepared ? std::vector<SqlValue>{SqlValue(std::int64_t{1})} : std::vector<SqlValue>{},
            [&](const ResultRow& row) {
                // Once false, the flag stays false. This gives one failure at the end instead of
                // one for each row after the first mismatch.
                ordered = ordered && row.Cell(0).Text() == std::to_string(expect) &&
                          row.Cell(1).size == static_cast<std::size_t>(expect % 300);
                ++expect;
            });
        ASSERT_FALSE(err.has_error()) << err.error().Message();
        EXPECT_TRUE(ordered);
        // Starting at 1 and raised once per row, the counter ends at 10001 after 10000 rows, which
        // also proves that no row is missing at the end.
        EXPECT_EQ(expect, 10001);
    }
}

TEST(MysqlPool, LabelsAreAliasesOrColumnNames) {
    auto pool = MysqlPool::Open(appOptions());
    std::vector<std::string> labels;
    auto err = pool->Query("SELECT 1 AS a, 2 AS a, 1 + 1, 'x' AS `Role.Id`",
                           [&](const ResultRow& row) { labels = row.Labels(); });
    ASSERT_FALSE(err.has_error()) << err.error().Message();
    // Equal aliases are both kept, an expression without an alias is labelled with its own text,
    // and a dot inside an alias is not split.
    EXPECT_EQ(labels, (std::vector<std::string>{"a", "a", "1 + 1", "Role.Id"}));
}

TEST(MysqlPool, BoundValuesReachServerUnchanged) {
    ConnectOptions options = appOptions();
    // The zone decides which wall-clock time is sent for a DateTime. Fixing it to UTC makes the
    // expected text 10:00 whatever the configuration says.
    options.zone = base::model::SqlZone::Utc;
    auto pool = MysqlPool::Open(options);
    base::model::DateTime t;
    t.instant = std::chrono::sys_days(std::chrono::year(2021) / 3 / 1) + std::chrono::hours(10) +
                std::chrono::microseconds(250000);
    // The smallest int64 is written as -max - 1 because 9223372036854775808 does not fit the type
    // before the minus is applied. The other values test quoting, a question mark inside text, an
    // embedded zero byte, and an empty string, which must stay distinct from the NULL in the
    // seventh place.
    auto rows =
        query(*pool, "SELECT ?, ?, ?, ?, ?, ?, ? IS NULL, CAST(? AS DATETIME(6))",
              {SqlValue(std::int64_t{-9223372036854775807 - 1}),
               SqlValue(std::uint64_t{18446744073709551615u}), SqlValue(0.5),
               SqlValue(std::string("it's \"quoted\" \\ ?")), SqlValue(std::string("a\0b", 3)),
               SqlValue(std::string()), SqlValue(nullptr), SqlValue(t)});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0],
              (std::vector<std::string>{"-9223372036854775808", "18446744073709551615", "0.5",
                                        "it's \"quoted\" \\ ?", std::string("a\0b", 3), "", "1",
                                        "2021-03-01 10:00:00.250000"}));
}

TEST(MysqlPool, ErrorsCarryClientText) {
    auto pool = MysqlPool::Open(appOptions());
    struct Case {
        std::string_view name;
        std::string sql;
        std::vector<SqlValue> args;
        std::string_view want;
    };
    // Messages starting with "Error" carry the server's number and SQL state. The two about
    // argument counts begin with "sql:" and have neither. The wanted texts are beginnings only.
    const Case cases[] = {
        {"syntax", "SELEC 1", {}, "Error 1064 (42000): You have an error in your SQL syntax"},
        {"syntax prepared", "SELEC ?", {SqlValue(nullptr)}, "Error 1064 (42000): "},
        {"missing table", "SELECT * FROM no_such_table", {}, "Error 1146 (42S02): Table "},
        {"two statements", "SELECT 1; SELECT 2", {}, "Error 1064 (42000): "},
        {"too few args", "SELECT ?, ?", {SqlValue(nullptr)}, "sql: expected 2 arguments, got 1"},
        {"too many args",
         "SELECT ?",
         {SqlValue(nullptr), SqlValue(nullptr)},
         "sql: expected 1 arguments, got 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto err = pool->Query(c.sql, c.args, [](const ResultRow&) {});
        ASSERT_TRUE(err.has_error());
        EXPECT_EQ(err.error().Message().rfind(c.want, 0), 0u) << err.error().Message();
    }
    // Server errors leave the connection usable.
    EXPECT_EQ(query(*pool, "SELECT 1")[0][0], "1");
    // Still one connection after the failed statements and a good one, so the errors did not cause
    // a new one to be opened alongside it.
    EXPECT_EQ(pool->Stats().open, 1);
}

TEST(MysqlPool, ExtraArgsMayBeIgnored) {
    auto pool = MysqlPool::Open(appOptions());
    Rows rows;
    // The same mismatch is refused above by default. With Ignore the first value is bound and the
    // surplus one has no effect on the result.
    auto err = pool->Query(
        "SELECT ?", {SqlValue(std::int64_t{1}), SqlValue(std::int64_t{2})},
        [&](const ResultRow& row) { rows.push_back({std::string(row.Cell(0).Text())}); },
        base::model::ExtraArgs::Ignore);
    ASSERT_FALSE(err.has_error()) << err.error().Message();
    EXPECT_EQ(rows, (Rows{{"1"}}));
}

TEST(MysqlPool, LoginFailureNamesTheUserNotThePassword) {
    ConnectOptions options = appOptions();
    options.password = "wrong-secret-pw";
    auto pool = MysqlPool::Open(options);
    // Opening makes no connection, so Ping is what triggers the login and reports its failure.
    auto err = pool->Ping();
    ASSERT_TRUE(err.has_error());
    EXPECT_EQ(
        err.error().Message().rfind("Error 1045 (28000): Access denied for user 'opsconsole'", 0),
        0u)
        << err.error().Message();
    EXPECT_EQ(err.error().Message().find("wrong-secret-pw"), std::string::npos);
    // A connection whose login failed must not be counted as open; otherwise failed attempts would
    // use up the open limit.
    EXPECT_EQ(pool->Stats().open, 0);
}

TEST(MysqlPool, UnreachableServerFails) {
    ConnectOptions options = appOptions();
    // Port 1 is expected to have no server listening, so the error comes from the client side:
    // 2002 is its code for a failed connection.
    options.port = 1;
    auto err = MysqlPool::Open(options)->Ping();
    ASSERT_TRUE(err.has_error());
    EXPECT_EQ(err.error().Message().rfind("Error 2002 (HY000): ", 0), 0u) << err.error().Message();
}

TEST(MysqlPool, LocalhostGoesOverTcp) {
    ConnectOptions options = appOptions();
    options.host = "localhost";
    auto pool = MysqlPool::Open(options);
    // The application user exists for TCP logins only as '%': the socket would say otherwise.
    auto rows = query(*pool, "SELECT @@port = " + std::to_string(SharedMariaDb().Port()) +
                                 ", SUBSTRING_INDEX(USER(), '@', -1)");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "1");
    EXPECT_NE(rows[0][1], "localhost");
}

TEST(MysqlPool, DsnOpensRegisteredDatabase) {
    auto& db = SharedMariaDb();
    ConnectOptions options;
    auto err =
        base::model::ParseMysqlDsn(db.User() + ":" + db.Password() + "@tcp(" + db.Host() + ":" +
                                       std::to_string(db.Port()) + ")/" + db.Database(),
                                   options);
    ASSERT_FALSE(err.has_error()) << err.error().Message();
    auto pool = MysqlPool::Open(options);
    // The three limits are set before the first statement, while no connection exists yet.
    pool->SetConnMaxLifetime(std::chrono::seconds(100));
    pool->SetMaxOpenConns(5);
    pool->SetMaxIdleConns(1);
    auto rows = query(*pool, "SELECT DATABASE(), @@collation_connection, @@character_set_client");
    ASSERT_EQ(rows.size(), 1u);
    // The DSN names neither charset nor collation, so these are the values a connection gets by
    // default.
    EXPECT_EQ(rows[0], (std::vector<std::string>{db.Database(), "utf8mb4_general_ci", "utf8mb4"}));
}

TEST(MysqlPool, CollationOptionIsSetAfterLogin) {
    ConnectOptions options = appOptions();
    options.collation = "utf8mb4_unicode_ci";
    auto pool = MysqlPool::Open(options);
    // Differs from the general_ci default seen in the previous test, so the option must have
    // reached the session.
    EXPECT_EQ(query(*pool, "SELECT @@collation_connection")[0][0], "utf8mb4_unicode_ci");
}

TEST(MysqlPool, ExecReportsAffectedRowsAndInsertId) {
    auto& db = SharedMariaDb();
    // A new table starts its AUTO_INCREMENT at 1, which the insert id below relies on.
    db.ExecAsRoot(
        "DROP TABLE IF EXISTS pool_exec;"
        "CREATE TABLE pool_exec (id BIGINT UNSIGNED AUTO_INCREMENT PRIMARY KEY, v INT)");
    auto pool = MysqlPool::Open(appOptions());
    ExecResult first;
    ASSERT_FALSE(pool->Exec("INSERT INTO pool_exec (v) VALUES (?), (?)",
                            {SqlValue(std::int64_t{1}), SqlValue(std::int64_t{2})}, &first)
                     .has_error());
    EXPECT_EQ(first.affectedRows, 2u);
    // For an insert of several rows the server reports the first generated id, so it is 1 although
    // ids 1 and 2 were assigned.
    EXPECT_EQ(first.lastInsertId, 1u);
    ExecResult second;
    ASSERT_FALSE(pool->Exec("UPDATE pool_exec SET v = v + 1", {}, &second).has_error());
    // Adding 1 changes both rows, so the count is 2 whether matched or changed rows are counted.
    EXPECT_EQ(second.affectedRows, 2u);
}

TEST(MysqlPool, TransactionRollsBackWhenBodyFails) {
    auto& db = SharedMariaDb();
    // InnoDB is named because the test needs an engine that can roll back.
    db.ExecAsRoot(
        "DROP TABLE IF EXISTS pool_tx;"
        "CREATE TABLE pool_tx (id INT PRIMARY KEY) ENGINE = InnoDB");
    auto pool = MysqlPool::Open(appOptions());
    auto err = pool->Transact([](MysqlConn& conn) -> base::biz::Expected<> {
        if (auto e = conn.Exec("INSERT INTO pool_tx VALUES (1)", {}); e.has_error()) {
            return e;
        }
        // The first insert succeeds and this one fails on the primary key. Returning the error
        // makes Transact roll back, so the earlier row disappears too and the count below is 0.
        return conn.Exec("INSERT INTO pool_tx VALUES (1)", {});  // duplicate key
    });
    ASSERT_TRUE(err.has_error());
    EXPECT_EQ(err.error().Message().rfind("Error 1062 (23000): ", 0), 0u) << err.error().Message();
    EXPECT_EQ(query(*pool, "SELECT COUNT(*) FROM pool_tx")[0][0], "0");

    // An exception leaving the body also undoes the insert, and it reaches the caller with its
    // type intact.
    EXPECT_THROW(pool->Transact([](MysqlConn& conn) -> base::biz::Expected<> {
        (void)conn.Exec("INSERT INTO pool_tx VALUES (2)", {});
        throw std::runtime_error("body failed");
    }),
                 std::runtime_error);
    ASSERT_FALSE(pool->Transact([](MysqlConn& conn) {
                         return conn.Exec("INSERT INTO pool_tx VALUES (3)", {});
                     })
                     .has_error());
    // Row 1 was undone by the returned error and row 2 by the exception. Row 3 shows that the pool
    // still commits normally afterwards.
    EXPECT_EQ(query(*pool, "SELECT GROUP_CONCAT(id) FROM pool_tx")[0][0], "3");
}

TEST(MysqlPool, ClosedPoolRefusesStatements) {
    auto pool = MysqlPool::Open(appOptions());
    // Leaves an idle connection in the pool, so that Close has one to close.
    connectionId(*pool);
    pool->Close();
    EXPECT_EQ(pool->Stats().open, 0);
    auto err = pool->Exec("DO 1");
    ASSERT_TRUE(err.has_error());
    EXPECT_EQ(err.error().Message(), "sql: database is closed");
}

}  // namespace

namespace {

TEST(MysqlPool, ResetSessionsLeaveNothingForTheNextUser) {
    ConnectOptions options = appOptions();
    options.collation = "utf8mb4_unicode_ci";
    auto pool = MysqlPool::Open(options);
    pool->SetMaxIdleConns(1);
    // Set before the first statement, so the first session is prepared with this command as well.
    pool->ResetSessionsWith("SET SESSION TRANSACTION READ ONLY");
    const std::string id = connectionId(*pool);
    // The variable and the named lock below belong to the session. Without a reset both would
    // still be there for whoever gets this connection next.
    ASSERT_FALSE(pool->Exec("SET @secret = 'from the first user'").has_error());
    ASSERT_EQ(query(*pool, "SELECT GET_LOCK('opsconsole_pool_reset', 0)")[0][0], "1");

    // The same connection, with a fresh session set up again.
    EXPECT_EQ(connectionId(*pool), id);
    // In order: the variable is gone, the lock is free, and the read-only setting and the
    // configured collation are in force again. A reset returns the session to server defaults, so
    // the last two hold only because the setup is repeated after it.
    EXPECT_EQ(query(*pool,
                    "SELECT @secret, IS_FREE_LOCK('opsconsole_pool_reset'), "
                    "@@tx_read_only, @@collation_connection")[0],
              (std::vector<std::string>{"<null>", "1", "1", "utf8mb4_unicode_ci"}));
}

TEST(MysqlPool, WaitForAFreeConnectionEndsAtTheLimit) {
    auto pool = MysqlPool::Open(appOptions());
    pool->SetMaxOpenConns(1);
    pool->SetMaxWait(std::chrono::milliseconds(200));
    // Keeps the only connection until the end of the test, so the statement below cannot be served
    // and must run into the wait limit.
    MysqlPool::Lease holder(*pool);
    ASSERT_FALSE(holder.Acquire().has_error());
    // Taken after Acquire, so the time spent connecting is not counted as waiting.
    const auto start = std::chrono::steady_clock::now();
    auto err = pool->Exec("SELECT 1");
    ASSERT_TRUE(err.has_error());
    EXPECT_EQ(err.error().Message(), "all 1 connections are busy; none came free within 200ms");
    // Only a lower bound is checked: giving up early would be wrong, while a slow machine may take
    // longer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

TEST(MysqlPool, KillQueryStopsAStatementOfABusyPool) {
    auto pool = MysqlPool::Open(appOptions());
    pool->SetMaxOpenConns(1);
    MysqlPool::Lease lease(*pool);
    ASSERT_FALSE(lease.Acquire().has_error());
    // The id is read and copied into the lambda before the thread starts, so the lease's
    // connection is used by one thread only.
    std::thread killer([&, id = lease.Conn().ThreadId()] {
        // A kill sent before the statement runs would interrupt nothing, so the thread first waits
        // until the server lists the SLEEP under this id.
        waitUntil([&] {
            auto rows = SharedMariaDb().QueryAsRoot(
                "SELECT count(*) FROM information_schema.processlist WHERE id = " +
                std::to_string(id) + " AND info LIKE 'SELECT SLEEP%'");
            return rows.at(0).at(0) == "1";
        });
        // The pool may open one connection and that one is busy, so KillQuery has to get through
        // without waiting for a free one.
        EXPECT_FALSE(pool->KillQuery(id).has_error());
    });
    const auto start = std::chrono::steady_clock::now();
    auto err = lease.Conn().Exec("SELECT SLEEP(30)", {});
    // Comes before the assertions, since an ASSERT that returned with the thread still joinable
    // would end the process.
    killer.join();
    ASSERT_TRUE(err.has_error());
    EXPECT_EQ(err.error().Message(), "Error 1317 (70100): Query execution was interrupted");
    // Well under the 30 seconds of the SLEEP, so the statement was cut short and did not simply
    // finish.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
