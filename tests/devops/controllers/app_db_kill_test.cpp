// The application MariaDB killed under load and started again on its port, through the real
// server process: while it is down every request ends at once with the server error, never a
// hang, a crash or a wrong answer; once it is back requests succeed without restarting the
// server, and memory stays flat over several outages.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/ctx/token.h"
#include "tests/devops/controllers/audit_checks.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/process_memory.h"
#include "tests/support/request_load.h"
#include "tests/support/server_process.h"
#include "tests/support/test_token.h"

namespace {

using namespace std::chrono_literals;
using tests::controllers::AuditVerify;
using tests::support::HttpAnswer;
using tests::support::LoadRequest;
using tests::support::MariaDbServer;
using tests::support::RequestLoad;
using tests::support::Verdict;

constexpr std::string_view kDb = "opsconsole_app_kill";
constexpr std::string_view kTokenKey = "app-db-kill-token-key-41f9c2";
constexpr std::string_view kServerError = R"({"code":500,"msg":"server error","data":null})";
constexpr std::string_view kLogin = R"({"username":"ops","password":"ops-pw"})";
constexpr int kClients = 6;
constexpr int kOutages = 4;
constexpr std::int64_t kMaxGrowth = 20 * 1024 * 1024;

std::vector<LoadRequest> mixedRequests() {
    const std::string token = tests::support::TestToken(1, "ops", kTokenKey);
    const tests::support::HttpHeaders auth = {{"Authorization", token}};
    return {
        {"login", "POST", "/api/accounts/login", std::string(kLogin), {}},
        {"accounts", "GET", "/api/accounts", "", auth},
        {"machines", "GET", "/api/machines", "", auth},
        {"dbs", "GET", "/api/dbs", "", auth},
        {"save sql", "POST", "/api/dbs/1/sql", R"({"sql":"select 1","type":1})", auth},
        {"saved sql", "GET", "/api/dbs/1/sql", "", auth},
    };
}

// Success is the envelope with code 200; the only other answer allowed is the server error.
Verdict judge(const LoadRequest&, const HttpAnswer& answer) {
    if (answer.Status == 200 && answer.Body.starts_with(R"({"code":200,"msg":"success")")) {
        return Verdict::Served;
    }
    return answer.Body == kServerError ? Verdict::Refused : Verdict::Wrong;
}

std::string describe(const tests::support::LoadCounts& c) {
    std::string text = "served " + std::to_string(c.Served) + ", server errors " +
                       std::to_string(c.Refused) + ", wrong " + std::to_string(c.Wrong) +
                       ", transport errors " + std::to_string(c.TransportErrors) + ", slowest " +
                       std::to_string(c.Slowest.count()) + " ms";
    for (const auto& s : c.Samples) {
        text += "\n  " + s;
    }
    return text;
}

TEST(AppDbKill, OutagesUnderLoadEndCleanlyAndTheServerRecoversWithFlatMemory) {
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
    tests::support::ServerConfig config;
    config.Mysql = db.MysqlConfig(kDb);
    config.TokenKey = std::string(kTokenKey);
    tests::support::ServerProcess server(config);

    RequestLoad load(server.Port(), mixedRequests(), kClients, judge);
    ASSERT_TRUE(load.WaitFor(Verdict::Served, 50, 20s)) << describe(load.Snapshot());

    std::int64_t warmRss = 0;
    for (int outage = 0; outage < kOutages; ++outage) {
        SCOPED_TRACE("outage " + std::to_string(outage + 1));
        db.Kill();
        // Every client sees the outage: answers keep coming, each the server error.
        EXPECT_TRUE(load.WaitFor(Verdict::Refused, 10L * kClients, 20s))
            << describe(load.Snapshot());

        db.Restart();
        ASSERT_TRUE(load.WaitFor(Verdict::Served, 10L * kClients, 20s))
            << describe(load.Snapshot());
        auto seen = load.Snapshot();
        EXPECT_EQ(seen.Wrong, 0) << describe(seen);
        EXPECT_EQ(seen.TransportErrors, 0) << describe(seen);
        EXPECT_LT(seen.Slowest, 10s) << describe(seen);

        // Recovered for good: no pooled connection from before the outage answers any more.
        load.Reset();
        ASSERT_TRUE(load.WaitFor(Verdict::Served, 20L * kClients, 20s))
            << describe(load.Snapshot());
        seen = load.Snapshot();
        EXPECT_EQ(seen.Refused + seen.Wrong + seen.TransportErrors, 0) << describe(seen);
        load.Reset();

        if (outage == 0) {
            warmRss = tests::support::MemoryOf(server.Pid()).Rss;
        }
    }
    load.Stop();
    const std::int64_t growth = tests::support::MemoryOf(server.Pid()).Rss - warmRss;
    EXPECT_LT(growth, kMaxGrowth) << "RSS grew by " << growth / 1024 << " KiB";

    // The operation log's writer reconnected too: what was logged reaches the table, and
    // no batch cut by a crash broke the chain.
    auto rows = [&] {
        return std::stol(*db.QueryAsRoot("SELECT COUNT(*) FROM t_operation_log", kDb)[0][0]);
    };
    const long before = rows();
    const LoadRequest saveSql = mixedRequests()[4];
    ASSERT_TRUE(judge(saveSql, server.Fetch(saveSql.Method, saveSql.Target, saveSql.Body,
                                            saveSql.Headers)) == Verdict::Served);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (rows() <= before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_GT(rows(), before);
    auto [out, status] = AuditVerify(server.ConfigPath());
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(out.starts_with("intact: ")) << out;
}

}  // namespace
