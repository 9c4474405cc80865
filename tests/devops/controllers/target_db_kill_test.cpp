// A registered database killed while large results stream from it, through the real server
// process: each query ends with its failure text, the server stays up, and once the database
// is back queries work at once (no pooled connection from before answers), with memory flat
// over several crashes.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/ctx/token.h"
#include "tests/devops/controllers/request_text.h"
#include "tests/support/eventually.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/process_memory.h"
#include "tests/support/server_process.h"
#include "tests/support/test_token.h"

namespace {

using tests::support::Eventually;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tests::controllers::SqlText;
using tests::controllers::UrlEscape;
using tests::support::MariaDbServer;
using tests::support::ServerProcess;
using tests::support::SharedMariaDb;

constexpr std::string_view kAppDb = "opsconsole_target_kill";
constexpr std::string_view kTargetDb = "opsconsole_streamed";
constexpr std::string_view kTokenKey = "target-kill-token-key-c7a2e0";
constexpr std::string_view kQueryFailed = R"({"code":400,"msg":"查询失败: )";
constexpr std::string_view kOne = R"({"code":200,"msg":"success","data":[{"n":"1"}]})";
// Rows of about 1 KB, a few hundred a second: the answer streams for minutes unless cut.
constexpr std::string_view kLargeSelect =
    "SELECT seq, REPEAT('x', 1000) AS pad, SLEEP(0.002) AS s FROM seq_1_to_1000000";
constexpr int kStreams = 3;
constexpr int kCrashes = 3;
constexpr std::int64_t kMaxGrowth = 20 * 1024 * 1024;

std::string token() { return tests::support::TestToken(1, "ops", kTokenKey); }

std::string select(const ServerProcess& server, std::string_view sql) {
    return server
        .Fetch("GET", "/api/dbs/1/select?selectSql=" + UrlEscape(sql), {},
               {{"Authorization", token()}})
        .Body;
}

// Statements of the application user that the target server is running now.
int streaming(const MariaDbServer& target) {
    auto rows = target.QueryAsRoot(
        "SELECT count(*) FROM information_schema.processlist WHERE info LIKE '%seq_1_to_1000000%'"
        " AND user = " +
        SqlText(target.User()));
    return std::stoi(rows.at(0).at(0).value());
}

TEST(TargetDbKill, QueriesCutByACrashFailCleanlyAndThePoolRecoversWithFlatMemory) {
    // The registered database runs on a server of its own, so that killing it leaves the
    // application database alone.
    MariaDbServer target;
    target.CreateDatabase(kTargetDb, tests::support::Schema::None);
    SharedMariaDb().CreateDatabase(kAppDb, tests::support::Schema::Load);
    SharedMariaDb().ExecAsRoot(
        "INSERT INTO t_db (id, create_time, name, type, host, port, network, username, "
        "password, `database`) VALUES (1, NOW(), 'streamed', 'mysql', " +
            SqlText(target.Host()) + ", " + std::to_string(target.Port()) + ", 'tcp', " +
            SqlText(target.User()) + ", " + SqlText(target.Password()) + ", " + SqlText(kTargetDb) +
            ")",
        kAppDb);
    tests::support::ServerConfig config;
    config.Mysql = SharedMariaDb().MysqlConfig(kAppDb);
    config.TokenKey = std::string(kTokenKey);
    // No answer limit: the stream is ended by the crash, not by the server.
    config.ExtraYaml = "dbs:\n  max-rows: 0\n  max-answer-bytes: 0\n  statement-timeout: 0\n";
    ServerProcess server(config);
    ASSERT_EQ(select(server, "select 1 AS n"), kOne);

    std::int64_t warmRss = 0;
    for (int crash = 0; crash < kCrashes; ++crash) {
        SCOPED_TRACE("crash " + std::to_string(crash + 1));
        std::vector<std::future<std::string>> streams;
        for (int i = 0; i < kStreams; ++i) {
            streams.push_back(
                std::async(std::launch::async, [&server] { return select(server, kLargeSelect); }));
        }
        ASSERT_TRUE(Eventually([&] { return streaming(target) == kStreams; }, 10s));
        std::this_thread::sleep_for(200ms);  // rows are on their way

        const auto killedAt = Clock::now();
        target.Kill();
        for (auto& s : streams) {
            ASSERT_EQ(s.wait_for(10s), std::future_status::ready) << "a query hangs";
            const std::string answer = s.get();
            EXPECT_TRUE(answer.starts_with(kQueryFailed)) << answer.substr(0, 300);
        }
        EXPECT_LT(Clock::now() - killedAt, 10s);
        // While it is down: the failure text, never a stale answer.
        EXPECT_TRUE(select(server, "select 1 AS n").starts_with(kQueryFailed));

        target.Restart();
        EXPECT_EQ(select(server, "select 1 AS n"), kOne);
        EXPECT_EQ(select(server, "select 1 AS n"), kOne);

        if (crash == 0) {
            warmRss = tests::support::MemoryOf(server.Pid()).Rss;
        }
    }
    const std::int64_t growth = tests::support::MemoryOf(server.Pid()).Rss - warmRss;
    EXPECT_LT(growth, kMaxGrowth) << "RSS grew by " << growth / 1024 << " KiB";
}

}  // namespace
