// The operation log's table through the real server process and a real MariaDB: rows match
// the standard-error entries, the chain verifies with opsconsole-audit and breaks at the
// tampered row, and a database that stops answering never holds a request up.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "base/ctx/token.h"
#include "tests/devops/controllers/audit_checks.h"
#include "tests/devops/controllers/request_text.h"
#include "tests/support/eventually.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/server_process.h"
#include "tests/support/tcp_proxy.h"
#include "tests/support/test_env.h"
#include "tests/support/test_token.h"

namespace {

using tests::support::Eventually;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tests::controllers::AuditVerify;
using tests::support::ServerConfig;
using tests::support::ServerProcess;
using tests::support::SharedMariaDb;

// The first three tests share one server and its growing table, so they count from the rows
// already there or add what they need. The server's log rows can reach the table after the answer
// has reached the client, which is why tests poll with Eventually before reading. Tampering is
// done on a second database, filled from the first for each case, so the shared chain stays whole.
// The last two tests start servers of their own, one behind a proxy that can freeze and one on a
// database without the table.
constexpr std::string_view kDb = "opsconsole_oplog";
constexpr std::string_view kCopyDb = "opsconsole_oplog_copy";
constexpr std::string_view kTokenKey = "oplog-test-token-key-7d2e";

std::string token() { return tests::support::TestToken(7, "auditor", kTokenKey); }

// extra is appended to the server's YAML as it stands, so it must be complete lines ending in a
// newline.
std::unique_ptr<ServerProcess> startServer(base::config::Mysql mysql, std::string extra = "") {
    ServerConfig config;
    config.Mysql = std::move(mysql);
    config.TokenKey = std::string(kTokenKey);
    config.ExtraServerYaml = std::move(extra);
    return std::make_unique<ServerProcess>(config);
}

// The static's initializer runs once, at the first call, and its order matters: the schema must be
// loaded before the role is inserted, and both before the server starts. Account 7 is the one
// token() signs for, so authorized requests here come from an admin.
ServerProcess& server() {
    static std::unique_ptr<ServerProcess> s = [] {
        SharedMariaDb().CreateDatabase(kDb, tests::support::Schema::Load);
        SharedMariaDb().ExecAsRoot("INSERT INTO t_role (name, account_id) VALUES ('admin', 7)",
                                   kDb);
        return startServer(SharedMariaDb().MysqlConfig(kDb));
    }();
    return *s;
}

// COUNT(*) always yields one row with a value that is not NULL, so the first cell can be
// dereferenced unchecked.
std::size_t rowCount(std::string_view db = kDb) {
    return std::stoul(
        *SharedMariaDb().QueryAsRoot("SELECT COUNT(*) FROM t_operation_log", db)[0][0]);
}

// A configuration naming only the copy database.
std::string copyConfig() {
    auto m = SharedMariaDb().MysqlConfig(kCopyDb);
    std::string path = server().Directory() + "/copy.yml";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before its path is returned.
    std::ofstream(path) << "mysql:\n  host: \"" << m.Host << "\"\n  config: \"" << m.Config
                        << "\"\n  db-name: " << m.Dbname << "\n  username: " << m.Username
                        << "\n  password: \"" << m.Password << "\"\n";
    return path;
}

class OperationLogTest : public testing::Test {
  protected:
    // Starts the shared server before any body runs; tests that query the database directly rely
    // on it to have created the tables, whichever test comes first.
    void SetUp() override { server(); }
};

TEST_F(OperationLogTest, RowsMatchTheStandardErrorEntriesAndTheChainVerifies) {
    const std::size_t before = rowCount();
    const tests::support::HttpHeaders auth = {{"Authorization", token()}};
    // Four requests sent one after another, so their rows are expected in this order: an empty
    // login body, a refused token, a plain list and a command with characters that need escaping.
    server().Fetch("POST", "/api/accounts/login", "");
    server().Fetch("GET", "/api/accounts", {}, {{"Authorization", "bad"}});
    server().Fetch("GET", "/api/accounts?pageSize=3", {}, auth);
    server().Fetch("GET", "/api/machines/99/run?cmd=" + tests::controllers::UrlEscape("ls <x>"), {},
                   auth);
    ASSERT_TRUE(Eventually([&] { return rowCount() >= before + 4; })) << rowCount();

    // Skipping the rows counted beforehand leaves the four just written, whatever earlier tests
    // logged.
    auto rows = SharedMariaDb().QueryAsRoot(
        "SELECT level, uid, uname, method, path, client_address, description, duration_ms, "
        "param, message FROM t_operation_log ORDER BY id LIMIT 4 OFFSET " +
            std::to_string(before),
        kDb);
    ASSERT_EQ(rows.size(), 4u);
    const std::string log = server().Stderr();
    for (const auto& r : rows) {
        SCOPED_TRACE(*r[6]);
        EXPECT_EQ(*r[5], "127.0.0.1");
        // The line of standard error that this row stands for, rebuilt from its columns.
        std::string line = "[" + *r[0] + "]";
        std::string fields;
        // uid is NULL when no user was established, as for the refused token, and the entry then
        // has no user fields at all.
        if (r[1]) {
            fields += " [uid=" + *r[1] + "] [uname=" + *r[2] + "]";
        }
        fields += " [" + *r[3] + "=" + *r[4] + "] : " + *r[6];
        std::string message;
        if (r[7]) {
            message = " ->" + *r[7] + "ms";
        }
        if (!r[8]->empty()) {
            message += "\n--> " + *r[8];
        }
        // The text stops after "errCode: " because no selected column holds the code; the error
        // message is looked up separately below.
        if (!r[9]->empty()) {
            message += "\n<-e errCode: ";
        }
        // Fields and message are joined before the search, so they must follow each other in the
        // log without a gap.
        EXPECT_NE(log.find(fields + message), std::string::npos) << fields + message << "\n" << log;
        if (!r[9]->empty()) {
            EXPECT_NE(log.find("errMsg: " + *r[9]), std::string::npos);
        }
        EXPECT_NE(log.find(line), std::string::npos);
    }
    EXPECT_EQ(*rows[0][9], "EOF");
    EXPECT_EQ(*rows[1][9], "token error");
    EXPECT_FALSE(rows[1][1].has_value());
    EXPECT_EQ(*rows[3][8], R"("ls \u003cx\u003e")");

    auto [out, status] = AuditVerify(server().ConfigPath());
    EXPECT_EQ(status, 0) << out;
    // Nothing is requested between the audit and this count, so both see the same rows.
    EXPECT_EQ(out, "intact: " + std::to_string(rowCount()) + " rows\n");
}

TEST_F(OperationLogTest, TamperedRowsAreReportedAtTheRightId) {
    // Run alone, this test starts with an empty table, while the cases below alter ids 2 to 4 and
    // need rows around them. The result of the wait can be ignored because the loop counts again.
    while (rowCount() < 6) {
        server().Fetch("GET", "/api/accounts", {}, {{"Authorization", "bad"}});
        Eventually([&] { return rowCount() >= 6; }, 2s);
    }
    struct Case {
        std::string_view name, sql, want;
        int status;
    };
    // Each row's chain value depends on the row before it, so deleting row 3 shows at row 4, the
    // first whose predecessor changed. The reordering swaps 2 and 3 by way of the spare id
    // 1000000, so that two rows never hold one id; the break then shows at 2.
    constexpr Case kCases[] = {
        {"untouched", "", "intact: ", 0},
        {"edited", "UPDATE t_operation_log SET description = 'x' WHERE id = 3", "broken at id 3\n",
         1},
        {"edited chain", "UPDATE t_operation_log SET chain = REPEAT('0', 64) WHERE id = 4",
         "broken at id 4\n", 1},
        {"deleted", "DELETE FROM t_operation_log WHERE id = 3", "broken at id 4\n", 1},
        {"reordered",
         "UPDATE t_operation_log SET id = 1000000 WHERE id = 2; "
         "UPDATE t_operation_log SET id = 2 WHERE id = 3; "
         "UPDATE t_operation_log SET id = 3 WHERE id = 1000000",
         "broken at id 2\n", 1},
    };
    const std::string config = copyConfig();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, or one case's damage would be reported again in the next.
        // The configuration names only the database, so it stays valid throughout.
        SharedMariaDb().CreateDatabase(kCopyDb, tests::support::Schema::Load);
        SharedMariaDb().ExecAsRoot(
            "INSERT INTO t_operation_log SELECT * FROM " + std::string(kDb) + ".t_operation_log",
            kCopyDb);
        if (!c.sql.empty()) {
            SharedMariaDb().ExecAsRoot(c.sql, kCopyDb);
        }
        auto [out, status] = AuditVerify(config);
        EXPECT_EQ(status, c.status) << out;
        // Compared as a prefix because the untouched case ends in a row count that depends on the
        // tests run before.
        EXPECT_TRUE(out.starts_with(c.want)) << out;
    }
}

TEST_F(OperationLogTest, ListFiltersNewestFirst) {
    const tests::support::HttpHeaders auth = {{"Authorization", token()}};
    server().Fetch("POST", "/api/accounts/login", "");
    // Any EOF row will do, even one from an earlier test; the cases that expect a login row only
    // need one to exist.
    ASSERT_TRUE(Eventually([&] {
        return !SharedMariaDb()
                    .QueryAsRoot("SELECT id FROM t_operation_log WHERE message = 'EOF'", kDb)
                    .empty();
    }));
    struct Case {
        std::string_view name, query;
        std::string_view description;  // of the newest row in the answer; "" for none
    };
    // %25_ decodes to "%_", which as an SQL LIKE pattern would match any text that is not empty.
    // An empty answer shows that both characters are searched for literally.
    constexpr Case kCases[] = {
        {"level and path", "level=ERROR&path=/api/accounts/login", "用户登录"},
        {"text in message", "text=EOF", "用户登录"},
        {"text taken literally", "text=%25_", ""},
        {"user", "username=nobody", ""},
        {"until long ago", "to=2001-01-01T00:00:00Z", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto a = server().Fetch("GET", "/api/admin/oplog?" + std::string(c.query), {}, auth);
        // With an error code the parser does not throw, so a body that is not JSON fails the test
        // with its text shown.
        boost::system::error_code ec;
        auto j = boost::json::parse(a.Body, ec);
        ASSERT_FALSE(ec) << a.Body;
        auto& data = j.at("data").as_object();
        auto& list = data.at("list").as_array();
        // With no match there is no newest row to look at, so the total is checked and the rest
        // passed over.
        if (c.description.empty()) {
            EXPECT_EQ(data.at("total").as_int64(), 0) << a.Body;
            continue;
        }
        ASSERT_FALSE(list.empty()) << a.Body;
        const auto& newest = list[0].as_object();
        EXPECT_EQ(newest.at("description").as_string(), c.description);
        // The newest match is a failed login: it has no user yet and carries no duration, and both
        // come back as JSON null.
        EXPECT_TRUE(newest.at("uid").is_null());
        EXPECT_TRUE(newest.at("durationMs").is_null());
        EXPECT_EQ(newest.at("level").as_string(), "ERROR");
        if (list.size() > 1) {
            EXPECT_GT(newest.at("id").as_int64(), list[1].as_object().at("id").as_int64());
        }
    }
}

TEST_F(OperationLogTest, SilentDatabaseDropsEntriesWithAWarningAndNeverBlocksRequests) {
    tests::support::TcpProxy proxy(SharedMariaDb().Port());
    auto mysql = SharedMariaDb().MysqlConfig(kDb);
    mysql.Host = "127.0.0.1:" + std::to_string(proxy.Port());
    // The server starts while the proxy still passes traffic, and the freeze comes after. With a
    // limit of 3, the 20 requests below bring far more entries than the queue can hold.
    auto silent = startServer(mysql, "oplog-queue-limit: 3\n");
    proxy.Freeze();
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
        auto a = silent->Fetch("GET", "/api/accounts", {}, {{"Authorization", "bad"}});
        EXPECT_NE(a.Body.find("token error"), std::string::npos);
    }
    // Allows half a second per request on average; waiting on the frozen database in each one
    // would soon exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_TRUE(silent->WaitForStderr("条操作日志", 5s)) << silent->Stderr();
    std::string log = silent->Stderr();
    auto warn = log.find("t_operation_log队列已满");
    ASSERT_NE(warn, std::string::npos) << log;
    // Searches backwards from the message, so the level tag found stands before it in the log.
    EXPECT_NE(log.rfind("[WARNING]", warn), std::string::npos);
    // One line says it, not one per request.
    EXPECT_EQ(log.find("t_operation_log队列已满", warn + 1), std::string::npos) << log;
    // Ends the server while the proxy it is connected through still exists.
    silent.reset();
}

TEST_F(OperationLogTest, WithoutTheTableTheServerRunsAndSaysSoOnce) {
    // Loads the whole schema and drops one table, so everything else the requests need is there
    // and they can still answer 200.
    SharedMariaDb().CreateDatabase(kCopyDb, tests::support::Schema::Load);
    SharedMariaDb().ExecAsRoot("DROP TABLE t_operation_log", kCopyDb);
    auto bare = startServer(SharedMariaDb().MysqlConfig(kCopyDb));
    for (int i = 0; i < 3; ++i) {
        auto a = bare->Fetch("GET", "/api/accounts", {}, {{"Authorization", token()}});
        EXPECT_NE(a.Body.find("\"code\":200"), std::string::npos) << a.Body;
    }
    std::string log = bare->Stderr();
    auto warn = log.find("t_operation_log表");
    ASSERT_NE(warn, std::string::npos) << log;
    // The search starts at the end of the warning's line, so that line may name the table more
    // than once, but no later line may, even after three requests.
    EXPECT_EQ(log.find("t_operation_log", log.find('\n', warn)), std::string::npos) << log;
}

}  // namespace
