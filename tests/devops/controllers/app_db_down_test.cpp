// The application database failing while the server runs, through the real server process: a
// server error everywhere (never a wrong password, an empty list or a missing row), the cause in
// the log, and recovery once the database is back.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "tests/support/mariadb_server.h"
#include "tests/support/server_process.h"
#include "tests/support/ws_client.h"

namespace {

using tests::support::MariaDbServer;
using tests::support::ServerConfig;
using tests::support::ServerProcess;

constexpr std::string_view kDb = "opsconsole_down";
constexpr std::string_view kServerError = R"({"code":500,"msg":"server error","data":null})";
constexpr std::string_view kLogin = R"({"username":"ops","password":"ops-pw"})";

struct Request {
    std::string_view name, method, target, body;
};
constexpr Request kRequests[] = {
    {"login", "POST", "/api/accounts/login", kLogin},
    {"accounts", "GET", "/api/accounts", ""},
    {"machines", "GET", "/api/machines", ""},
    {"dbs", "GET", "/api/dbs", ""},
    {"save sql", "POST", "/api/dbs/1/sql", R"({"sql":"select 1","type":1})"},
    {"select", "GET", "/api/dbs/1/select?selectSql=select%201", ""},
    {"top", "GET", "/api/machines/1/top", ""},
};

std::string tokenFrom(const tests::support::HttpAnswer& login) {
    return std::string(boost::json::parse(login.Body).at("data").at("token").as_string());
}

TEST(AppDbDown, EveryRouteIsAServerErrorUntilTheDatabaseIsBack) {
    // A MariaDB of its own, so that killing it leaves the shared one alone.
    MariaDbServer db;
    db.CreateDatabase(kDb, tests::support::Schema::Load);
    db.ExecAsRoot(
        "INSERT INTO t_account (id, create_time, username, password, status) "
        "VALUES (1, NOW(), 'ops', 'ops-pw', 1);"
        "INSERT INTO t_machine (id, create_time, name, ip, username, password, port) "
        "VALUES (1, NOW(), 'm1', '127.0.0.1', 'u', 'p', 1);"
        "INSERT INTO t_db (id, create_time, name, type, host, port, network, username, "
        "password, `database`) VALUES (1, NOW(), 'd1', 'mysql', '127.0.0.1', 1, 'tcp', 'u', "
        "'p', 'x')",
        kDb);
    ServerConfig config;
    config.Mysql = db.MysqlConfig(kDb);
    ServerProcess server(config);
    const std::string token = tokenFrom(server.Fetch("POST", "/api/accounts/login", kLogin));
    const tests::support::HttpHeaders auth = {{"Authorization", token}};

    db.Kill();
    const std::size_t logStart = server.Stderr().size();
    for (const auto& r : kRequests) {
        SCOPED_TRACE(r.name);
        auto answer = server.Fetch(r.method, r.target, r.body, auth);
        EXPECT_EQ(answer.Body, kServerError);
    }
    // The terminal closes with the same words; the cause stays in the log.
    tests::support::WsClient terminal(server.Port(), "/api/machines/1/terminal?token=" + token);
    ASSERT_TRUE(terminal.Upgraded());
    ASSERT_TRUE(terminal.WaitClosed(std::chrono::seconds(5)));
    EXPECT_EQ(terminal.CloseReason(), "server error");
    // The cause is logged, not only "server error".
    EXPECT_TRUE(server.WaitForStderr("Can't connect", std::chrono::seconds(5), logStart))
        << server.Stderr().substr(logStart);

    db.Restart();
    auto login = server.Fetch("POST", "/api/accounts/login", kLogin);
    EXPECT_NE(login.Body.find(R"("code":200)"), std::string::npos) << login.Body;
    for (std::string_view list : {"/api/accounts", "/api/machines", "/api/dbs"}) {
        SCOPED_TRACE(list);
        auto answer = server.Fetch("GET", list, {}, auth);
        EXPECT_NE(answer.Body.find(R"("code":200,"msg":"success","data":{"total":1,)"),
                  std::string::npos)
            << answer.Body;
    }
}

}  // namespace
