// Login flood limits through the real server process: failures per user name and per client
// address (with X-Forwarded-For from a trusted proxy), and the bound on hashes at once.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "devops/models/password.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/server_process.h"

namespace {

using tests::support::ServerConfig;
using tests::support::ServerProcess;
using tests::support::SharedMariaDb;

// Sends logins to a real server process and judges it by the answer body and by its standard
// error. A test loads the three accounts, starts a server with the limits it needs, and calls
// login(), which puts the wanted client address into X-Forwarded-For. The refusal body is the same
// for a wrong password, a reached limit and a lack of hash slots, so the standard error text tells
// the cause.
constexpr std::string_view kDb = "opsconsole_login_flood";
constexpr std::string_view kRefused = R"({"code":400,"msg":"用户名或密码错误","data":null})";

ServerConfig configWith(std::string extraServerYaml) {
    ServerConfig config;
    config.Mysql = SharedMariaDb().MysqlConfig(kDb);
    config.ExtraServerYaml = std::move(extraServerYaml);
    return config;
}

void loadAccounts() {
    SharedMariaDb().CreateDatabase(kDb, tests::support::Schema::Load);
    SharedMariaDb().ExecAsRoot(
        "INSERT INTO t_account (create_time, username, password, status) VALUES "
        "(NOW(), 'alice', 'alice-pw', 1), (NOW(), 'bob', 'bob-pw', 1), "
        "(NOW(), 'carol', 'carol-pw', 1)",
        kDb);
}

std::string login(const ServerProcess& server, std::string_view user, std::string_view password,
                  std::string_view from) {
    const std::string body = std::string(R"({"username":")") + std::string(user) +
                             R"(","password":")" + std::string(password) + R"("})";
    return server
        .Fetch("POST", "/api/accounts/login", body, {{"X-Forwarded-For", std::string(from)}})
        .Body;
}

bool succeeded(const std::string& body) { return body.find(R"("code":200)") != std::string::npos; }

TEST(LoginFlood, FailuresPerAddressAndPerUserFromOneAddressAreRefusedUnchecked) {
    loadAccounts();
    const ServerConfig config = configWith(
        "login-failures-per-user: 3\nlogin-failures-per-address: 5\nlogin-failure-window: 60\n"
        "trusted-proxies: [127.0.0.1]\n");
    ServerProcess server(config);

    // Per user name from one address, whatever the letter case; from another address the
    // name still logs in (only slowed).
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(login(server, "alice", "wrong", "198.51.100.1"), kRefused);
    }
    const std::size_t mark = server.Stderr().size();
    EXPECT_EQ(login(server, "alice", "alice-pw", "198.51.100.1"), kRefused);
    EXPECT_EQ(login(server, "ALICE", "alice-pw", "198.51.100.1"), kRefused);
    EXPECT_TRUE(server.WaitForStderr(R"([WARNING] [account.cpp:)", std::chrono::seconds(5), mark));
    EXPECT_TRUE(
        server.WaitForStderr(R"(too many failed logins (user "alice", address 198.51.100.1))",
                             std::chrono::seconds(5), mark))
        << server.Stderr().substr(mark);
    EXPECT_TRUE(succeeded(login(server, "alice", "alice-pw", "198.51.100.4")));
    EXPECT_TRUE(succeeded(login(server, "bob", "bob-pw", "198.51.100.1")));

    // Per client address, whatever the user name; another address is not affected.
    for (std::string_view user : {"u1", "u2", "u3", "u4", "u5"}) {
        EXPECT_EQ(login(server, user, "wrong", "203.0.113.9"), kRefused);
    }
    EXPECT_EQ(login(server, "bob", "bob-pw", "203.0.113.9"), kRefused);
    EXPECT_TRUE(server.WaitForStderr(R"((user "bob", address 203.0.113.9))"));
    EXPECT_TRUE(succeeded(login(server, "bob", "bob-pw", "203.0.113.10")));

    // A success clears the failures of its user name and address (not the address's own).
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(login(server, "carol", "wrong", "192.0.2.1"), kRefused);
        EXPECT_EQ(login(server, "carol", "wrong", "192.0.2.1"), kRefused);
        EXPECT_TRUE(succeeded(login(server, "carol", "carol-pw", "192.0.2.1")));
    }

    // Counted for every instance: failures through one count on the other.
    ServerProcess other(config);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(login(server, "bob", "wrong", "198.51.100.77"), kRefused);
    }
    EXPECT_EQ(login(other, "bob", "bob-pw", "198.51.100.77"), kRefused);
    EXPECT_TRUE(
        other.WaitForStderr(R"(too many failed logins (user "bob", address 198.51.100.77))"));
}

// A thousand wrong passwords for one name from other addresses only slow that name: its owner
// logs in from an address of its own within 5 s.
TEST(LoginFlood, AThousandWrongPasswordsFromElsewhereLeaveTheOwnerIn) {
    loadAccounts();
    SharedMariaDb().ExecAsRoot(
        "INSERT INTO t_account (create_time, username, password, status) VALUES (NOW(), 'demo', '" +
            devops::models::HashPassword("Demo-password-1") + "', 1)",
        kDb);
    ServerProcess server(configWith(
        "login-failures-per-user: 10\nlogin-failures-per-address: 10\nlogin-failure-window: 60\n"
        "trusted-proxies: [127.0.0.1, \"::1\"]\n"));
    constexpr int kClients = 400;
    constexpr int kAttempts = 1000;
    std::atomic<int> next{0};
    std::atomic<int> other{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&] {
            for (int i = next++; i < kAttempts; i = next++) {
                const std::string from =
                    "10.20." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
                if (login(server, "demo", "guess-" + std::to_string(i), from) != kRefused) {
                    ++other;
                }
            }
        });
    }
    for (auto& c : clients) {
        c.join();
    }
    EXPECT_EQ(other.load(), 0);
    auto rows = SharedMariaDb().QueryAsRoot(
        "SELECT failures FROM t_login_failure WHERE scope = 'user' AND name = 'demo'", kDb);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_GE(std::stoi(*rows[0][0]), kAttempts / 2) << "the wrong passwords were not counted";

    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(succeeded(login(server, "demo", "Demo-password-1", "192.0.2.200")));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(5));
    RecordProperty(
        "owner_login_ms",
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

// With one hash slot and no wait, logins that arrive together are refused without a hash.
TEST(LoginFlood, HashesBeyondTheBoundAreRefused) {
    loadAccounts();
    ServerProcess server(configWith("login-hash-concurrency: 1\nlogin-hash-wait: 0\n"));
    std::atomic<int> other{0};
    bool busySeen = false;
    // Whether two logins overlap depends on scheduling, so the burst is repeated up to five times
    // until the message shows up.
    for (int round = 0; round < 5 && !busySeen; ++round) {
        std::vector<std::thread> clients;
        for (int i = 0; i < 32; ++i) {
            clients.emplace_back([&] {
                // The threads only count, and the main thread asserts after the joins. The name
                // nobody has no account, so the test relies on unknown names taking a hash slot
                // too.
                if (login(server, "nobody", "wrong", "") != kRefused) {
                    ++other;
                }
            });
        }
        for (auto& c : clients) {
            c.join();
        }
        busySeen = server.WaitForStderr("no password-hash slot free within 0 s",
                                        std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(busySeen) << server.Stderr();
    EXPECT_EQ(other.load(), 0);
    EXPECT_TRUE(succeeded(login(server, "bob", "bob-pw", "")));
}

// Peak resident memory of a process in KiB (VmHWM).
long peakRssKib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // A line looks like "VmHWM:   40960 kB": the label is six characters long, and stol skips
        // the blanks and stops before the unit.
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// Each yescrypt check takes several MB: with two slots, 64 logins at once stay far below
// 64 checks' worth.
TEST(LoginFlood, HashMemoryStaysBounded) {
    loadAccounts();
    ServerProcess server(configWith("login-hash-concurrency: 2\nlogin-hash-wait: 60\n"));
    // VmHWM keeps the highest value so far, so memory taken and released during the burst still
    // shows in the second reading.
    const long before = peakRssKib(server.Pid());
    std::atomic<int> other{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 64; ++i) {
        clients.emplace_back([&] {
            if (login(server, "nobody", "wrong", "") != kRefused) {
                ++other;
            }
        });
    }
    for (auto& c : clients) {
        c.join();
    }
    EXPECT_EQ(other.load(), 0);
    const long growthMib = (peakRssKib(server.Pid()) - before) / 1024;
    EXPECT_LT(growthMib, 150) << "peak RSS grew by " << growthMib << " MiB";
}

}  // namespace
