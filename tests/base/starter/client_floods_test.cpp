// Floods of clients that hold the server's connections or memory while saying nothing,
// through the real server process: a login from someone else is still answered.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/local_server.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/server_process.h"

namespace {

using namespace std::chrono_literals;
using tests::support::RawConnection;
using tests::support::ServerConfig;
using tests::support::ServerProcess;
using tests::support::SharedMariaDb;

constexpr std::string_view kAppDb = "opsconsole_client_floods";
constexpr std::string_view kLogin = R"({"username":"alice","password":"alice-pw"})";

ServerConfig configWithAccount() {
    SharedMariaDb().CreateDatabase(kAppDb, tests::support::Schema::Load);
    SharedMariaDb().ExecAsRoot(
        "INSERT INTO t_account (create_time, username, password, status) VALUES "
        "(NOW(), 'alice', 'alice-pw', 1)",
        kAppDb);
    ServerConfig config;
    config.Mysql = SharedMariaDb().MysqlConfig(kAppDb);
    return config;
}

bool loggedIn(const tests::support::HttpAnswer& answer) {
    return answer.Status == 200 && answer.Body.find(R"("code":200)") != std::string::npos;
}

TEST(ClientFloods, StalledBodiesLeaveLoginsServed) {
    ServerProcess server(configWithAccount());
    std::vector<std::unique_ptr<RawConnection>> stalled;
    for (int i = 0; i < 8; ++i) {
        stalled.push_back(std::make_unique<RawConnection>(server.Port()));
        stalled.back()->Send(
            "POST /api/accounts/login HTTP/1.1\r\nHost: t\r\nContent-Length: 8388608\r\n\r\n" +
            std::string(1000, ' '));
    }
    const auto start = std::chrono::steady_clock::now();
    auto answer = server.Fetch("POST", "/api/accounts/login", kLogin);
    EXPECT_TRUE(loggedIn(answer)) << answer.Status << " " << answer.Body;
    // Long before the stalled bodies' deadline (30 s).
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(ClientFloods, SilentConnectionsLeaveLoginsServed) {
    constexpr int kSilent = 10000;  // max-connections, 1000 (the most per address) from each
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < kSilent + 2048) {
        GTEST_SKIP() << "needs " << kSilent + 2048 << " descriptors, may open " << limit.rlim_cur;
    }
    // Made before the server, so that it closes first: the waiting state after a close stays
    // with the server's port, not with 10,000 ports of this side.
    std::vector<std::unique_ptr<RawConnection>> silent;
    silent.reserve(kSilent);
    ServerProcess server(configWithAccount());
    for (int i = 0; i < kSilent; ++i) {
        silent.push_back(std::make_unique<RawConnection>(
            server.Port(), "127.0.0." + std::to_string(2 + i / 1000)));
    }
    // One more from an address that has its thousand is turned away.
    RawConnection extra(server.Port(), "127.0.0.2");
    extra.Send("GET /api/accounts HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_EQ(extra.Read().Status, 503);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto start = std::chrono::steady_clock::now();
        auto answer = server.Fetch("POST", "/api/accounts/login", kLogin);
        EXPECT_TRUE(loggedIn(answer)) << answer.Status << " " << answer.Body;
        // Measured by bench/http_connections.sh (well under 50 ms); here only that it is not
        // held until some connection times out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    }
    EXPECT_TRUE(server.WaitForStderr("that had sent no complete request closed for new ones"));
}

}  // namespace
