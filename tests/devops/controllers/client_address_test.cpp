// The client address behind a reverse proxy, through the real server process: with the proxy
// in server.trusted-proxies, the address X-Forwarded-For names reaches the operation log's
// rows, the terminal's session rows and its log lines; from any other peer the header is
// ignored.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "tests/devops/controllers/request_text.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/server_process.h"
#include "tests/support/ssh_server.h"
#include "tests/support/test_token.h"
#include "tests/support/ws_client.h"

namespace {

using namespace std::chrono_literals;
using tests::controllers::SqlText;
using tests::support::ServerConfig;
using tests::support::ServerProcess;
using tests::support::SharedMariaDb;
using tests::support::SharedSshd;

constexpr std::string_view kDb = "opsconsole_client_address";
constexpr std::string_view kTokenKey = "client-address-test-key-93d1";

std::string cell(const std::string& sql) {
    auto rows = SharedMariaDb().QueryAsRoot(sql, kDb);
    return rows.empty() || !rows[0][0] ? std::string("NULL") : *rows[0][0];
}

// The first cell of sql once it is not NULL, polled for a few seconds.
std::string eventualCell(const std::string& sql) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::string value = cell(sql);
    while (value == "NULL" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        value = cell(sql);
    }
    return value;
}

TEST(ClientAddressTest, TheForwardedAddressOfATrustedProxyIsUsedEverywhere) {
    if (auto why = tests::support::SshdSkipReason()) {
        GTEST_SKIP() << *why;
    }
    SharedMariaDb().CreateDatabase(kDb, tests::support::Schema::Load);
    const auto& sshd = SharedSshd();
    SharedMariaDb().ExecAsRoot(
        "INSERT INTO t_account (id, username, password, status) VALUES (1, 'boss', 'x', 1);"
        "INSERT INTO t_machine (id, create_time, name, ip, username, password, port) VALUES "
        "(1, NOW(), 'addr-box', " +
            SqlText(sshd.Host()) + ", " + SqlText(sshd.User()) + ", " + SqlText(sshd.Password()) +
            ", " + std::to_string(sshd.Port()) + ")",
        kDb);
    ServerConfig config;
    config.Mysql = SharedMariaDb().MysqlConfig(kDb);
    config.TokenKey = std::string(kTokenKey);
    const std::string knownHosts =
        sshd.WriteFile("client_address_known_hosts", sshd.KnownHostsLine() + "\n");
    config.ExtraServerYaml =
        "known-hosts: \"" + knownHosts + "\"\ntrusted-proxies: [127.0.0.1, \"::1\"]\n";
    ServerProcess server(config);
    const std::string token = tests::support::TestToken(1, "boss", kTokenKey);

    // The operation log: a spoofed left part is not taken.
    server.Fetch("GET", "/api/accounts", {},
                 {{"Authorization", token}, {"X-Forwarded-For", "6.6.6.6, 198.51.100.23"}});
    EXPECT_EQ(eventualCell("SELECT client_address FROM t_operation_log WHERE path = "
                           "'/api/accounts' ORDER BY id DESC LIMIT 1"),
              "198.51.100.23");

    // The terminal: its session row and its log lines.
    {
        tests::support::WsClient ws(server.Port(),
                                    "/api/machines/1/terminal?cols=80&rows=24&token=" + token,
                                    {{"X-Forwarded-For", "198.51.100.24"}});
        ASSERT_TRUE(ws.Upgraded());
        ws.Send(boost::json::serialize(
            boost::json::object{{"type", "cmd"}, {"msg", "echo ADDR_$((6*7))\r"}}));
        ASSERT_NE(ws.ReadUntil("ADDR_42", 10s).find("ADDR_42"), std::string::npos);
        EXPECT_EQ(cell("SELECT client_address FROM t_terminal_session ORDER BY id DESC LIMIT 1"),
                  "198.51.100.24");
        ws.Close();
    }
    EXPECT_TRUE(server.WaitForStderr("terminal opened: user boss (1), machine 1 (" + sshd.Host() +
                                     ":" + std::to_string(sshd.Port()) +
                                     "), client 198.51.100.24\n"))
        << server.Stderr();
    EXPECT_TRUE(server.WaitForStderr("terminal closed: user boss (1), machine 1 (" + sshd.Host() +
                                     ":" + std::to_string(sshd.Port()) +
                                     "), client 198.51.100.24,"));
}

}  // namespace
