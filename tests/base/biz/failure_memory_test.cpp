// Server errors through the real server process: raising and logging one must not leave
// memory behind, however many connections (and so threads) the failures come on.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/ctx/token.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/process_memory.h"
#include "tests/support/server_process.h"
#include "tests/support/test_token.h"

namespace {

using tests::support::MemoryOf;
using tests::support::ServerProcess;
using tests::support::SharedMariaDb;

constexpr std::string_view kAppDb = "opsconsole_failure_memory";
constexpr std::string_view kTokenKey = "failure-memory-test-token-key-77";
constexpr std::string_view kServerError = R"({"code":500,"msg":"server error","data":null})";

TEST(FailureMemory, ServerErrorsOnNewConnectionsKeepMemoryFlat) {
    // Saving SQL for a registered database whose saved-SQL table is gone: a server error
    // (not a business one) on a logged route, so each request raises, resolves and logs a
    // stack trace.
    SharedMariaDb().CreateDatabase(kAppDb, tests::support::Schema::Load);
    SharedMariaDb().ExecAsRoot("INSERT INTO t_db (id, name) VALUES (1, 'x'); DROP TABLE t_db_sql",
                               kAppDb);
    tests::support::ServerConfig config;
    config.Mysql = SharedMariaDb().MysqlConfig(kAppDb);
    config.TokenKey = std::string(kTokenKey);
    ServerProcess server(config);
    const std::string token = tests::support::TestToken(1, "admin", kTokenKey);
    auto fail = [&] {
        // Each Fetch opens a connection of its own.
        auto answer = server.Fetch("POST", "/api/dbs/1/sql", R"({"sql":"select 1","type":1})",
                                   {{"Authorization", token}});
        ASSERT_EQ(answer.Body, kServerError);
    };

    // The first trace read loads the symbol table once.
    for (int i = 0; i < 5; ++i) {
        fail();
    }
    ASSERT_TRUE(server.WaitForStderr("<-e errMsg: Error 1146"));
    ASSERT_TRUE(server.WaitForStderr(" 0# "));
    const std::int64_t before = MemoryOf(server.Pid()).Rss;
    constexpr std::int64_t kBound = 20 << 20;
    for (int i = 0; i < 200; ++i) {
        fail();
        const std::int64_t grown = MemoryOf(server.Pid()).Rss - before;
        ASSERT_LT(grown, kBound) << "after " << i + 1 << " failures";
    }
    RecordProperty("rss_growth_bytes", std::to_string(MemoryOf(server.Pid()).Rss - before));
}

}  // namespace
