// Open terminals end with their account's access: two real server processes over one MariaDB,
// a real sshd as the machine and Beast WebSocket clients as browsers. A terminal opened on one
// instance closes within 5 s, with the reason the page shows, when its account is disabled,
// removed or given a new password through the other instance, or when its token expires.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/ctx/token.h"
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
using tests::support::WsClient;

constexpr std::string_view kDb = "opsconsole_terminal_account";
constexpr std::string_view kTokenKey = "terminal-account-test-key-41c2";

std::unique_ptr<ServerProcess> startServer() {
    ServerConfig config;
    config.Mysql = SharedMariaDb().MysqlConfig(kDb);
    config.TokenKey = std::string(kTokenKey);
    const std::string knownHosts = SharedSshd().WriteFile("terminal_account_known_hosts",
                                                          SharedSshd().KnownHostsLine() + "\n");
    config.ExtraServerYaml = "known-hosts: \"" + knownHosts + "\"\n";
    return std::make_unique<ServerProcess>(config);
}

const std::string& adminToken() {
    static const std::string t = tests::support::TestToken(1, "boss", kTokenKey);
    return t;
}

boost::json::object call(const ServerProcess& s, std::string_view method, const std::string& path,
                         std::string_view body = {}) {
    auto answer = s.Fetch(method, path, body, {{"Authorization", adminToken()}});
    return boost::json::parse(answer.Body).as_object();
}

std::uint64_t createAccount(const ServerProcess& s, const std::string& user) {
    auto created = call(s, "POST", "/api/admin/accounts",
                        boost::json::serialize(boost::json::object{{"username", user},
                                                                   {"password", "Terminal-pw-1"}}));
    EXPECT_EQ(created.at("msg"), "success") << boost::json::serialize(created);
    return created.at("data").at("id").to_number<std::uint64_t>();
}

class TerminalAccountTest : public testing::Test {
  protected:
    void SetUp() override {
        if (auto why = tests::support::SshdSkipReason()) {
            GTEST_SKIP() << *why;
        }
        SharedMariaDb().CreateDatabase(kDb, tests::support::Schema::Load);
        const auto& sshd = SharedSshd();
        SharedMariaDb().ExecAsRoot(
            "INSERT INTO t_account (id, username, password, status) VALUES (1, 'boss', 'x', 1);"
            "INSERT INTO t_role (name, account_id) VALUES ('admin', 1);"
            "INSERT INTO t_machine (id, create_time, name, ip, username, password, port) VALUES "
            "(1, NOW(), 'term-box', " +
                SqlText(sshd.Host()) + ", " + SqlText(sshd.User()) + ", " +
                SqlText(sshd.Password()) + ", " + std::to_string(sshd.Port()) + ")",
            kDb);
    }
};

// A terminal on machine 1 with token, its shell shown to answer.
std::unique_ptr<WsClient> openTerminal(const ServerProcess& s, const std::string& token) {
    auto ws = std::make_unique<WsClient>(s.Port(),
                                         "/api/machines/1/terminal?cols=80&rows=24&token=" + token);
    EXPECT_TRUE(ws->Upgraded());
    ws->Send(boost::json::serialize(
        boost::json::object{{"type", "cmd"}, {"msg", "echo READY_$((6*7))\r"}}));
    const std::string seen = ws->ReadUntil("READY_42", 10s);
    EXPECT_NE(seen.find("READY_42"), std::string::npos) << seen;
    return ws;
}

TEST_F(TerminalAccountTest, TerminalsCloseWithinFiveSecondsOnEveryInstanceWithTheReason) {
    auto opened = startServer();
    auto other = startServer();
    struct Case {
        std::string_view name, method, body, reason;
    };
    const Case kCases[] = {
        {"disabled", "PUT", R"({"status":0})", "account disabled"},
        {"removed", "DELETE", "", "account removed"},
        {"new password", "PUT", R"({"password":"Terminal-pw-2"})", "signed out"},
    };
    std::vector<std::string> paths;
    std::vector<std::unique_ptr<WsClient>> terminals;
    for (const auto& c : kCases) {
        const std::string user = "term-" + std::string(c.name.substr(0, 3));
        const std::uint64_t id = createAccount(*other, user);
        paths.push_back("/api/admin/accounts/" + std::to_string(id));
        terminals.push_back(openTerminal(
            *opened,
            tests::support::TestToken(id, user, kTokenKey, tests::support::NowSeconds() - 1)));
    }
    // A token that expires in a second.
    const std::uint64_t expiring = createAccount(*other, "term-exp");
    auto expiringTerminal =
        openTerminal(*opened, tests::support::TestToken(expiring, "term-exp", kTokenKey,
                                                        tests::support::NowSeconds() -
                                                            base::ctx::kTokenLifetimeSeconds + 1));
    // The administrator's own terminal is untouched.
    auto bystander = openTerminal(*opened, adminToken());

    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        ASSERT_EQ(call(*other, kCases[i].method, paths[i], kCases[i].body).at("msg"), "success");
    }
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        SCOPED_TRACE(kCases[i].name);
        EXPECT_TRUE(terminals[i]->WaitClosed(5s));
        EXPECT_EQ(terminals[i]->CloseReason(), kCases[i].reason);
    }
    EXPECT_TRUE(expiringTerminal->WaitClosed(5s));
    EXPECT_EQ(expiringTerminal->CloseReason(), "token expired");

    EXPECT_FALSE(bystander->Closed());
    bystander->Send(boost::json::serialize(
        boost::json::object{{"type", "cmd"}, {"msg", "echo STILL_$((6*7))\r"}}));
    EXPECT_NE(bystander->ReadUntil("STILL_42", 10s).find("STILL_42"), std::string::npos);
    EXPECT_TRUE(opened->WaitForStderr("terminal closed: user term-dis"));
}

}  // namespace
