// Many commands and a terminal on one machine whose sshd allows as many sessions per connection
// as the server uses (MaxSessions 10, ssh-max-sessions 10), through the real server process.
// sshd frees a closed session only on a later pass of its loop, so it refuses a channel opened
// right after another's close now and then; such a refusal must cost only a retry, never the
// connection that carries the terminal and the other commands.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/devops/controllers/request_text.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/server_process.h"
#include "tests/support/ssh_server.h"
#include "tests/support/test_token.h"
#include "tests/support/ws_client.h"

namespace {

using namespace std::chrono_literals;
using tests::controllers::SqlText;
using tests::controllers::UrlEscape;
using tests::support::ServerConfig;
using tests::support::ServerProcess;
using tests::support::SharedMariaDb;
using tests::support::SshServer;
using tests::support::WsClient;

constexpr std::string_view kDb = "opsconsole_machine_channels";
constexpr std::string_view kTokenKey = "machine-channels-token-key-3c91aa";
constexpr int kRuns = 30;

std::string token() { return tests::support::TestToken(1, "ops", kTokenKey); }

std::string keys(std::string_view text) {
    return boost::json::serialize(boost::json::object{{"type", "cmd"}, {"msg", text}});
}

class MachineChannelsTest : public testing::Test {
  protected:
    void SetUp() override {
        if (auto why = tests::support::SshdSkipReason()) {
            GTEST_SKIP() << *why;
        }
    }
};

TEST_F(MachineChannelsTest, RefusedChannelsWaitAloneAndTheTerminalStaysOpen) {
    SshServer sshd(tests::support::SshdOptions{.MaxSessions = 10});
    SharedMariaDb().CreateDatabase(kDb, tests::support::Schema::Load);
    SharedMariaDb().ExecAsRoot(
        "INSERT INTO t_machine (id, create_time, name, ip, username, password, port) VALUES (1, "
        "NOW(), 'crowded', " +
            SqlText(sshd.Host()) + ", " + SqlText(sshd.User()) + ", " + SqlText(sshd.Password()) +
            ", " + std::to_string(sshd.Port()) + ")",
        kDb);
    ServerConfig config;
    config.Mysql = SharedMariaDb().MysqlConfig(kDb);
    config.TokenKey = std::string(kTokenKey);
    // Long enough for 30 runs of 3 s to queue for 9 places.
    config.ExtraServerYaml = "known-hosts: \"" + sshd.KnownHostsPath() +
                             "\"\nssh-max-sessions: 10\nsession-wait-limit: 60\n";
    ServerProcess server(config);

    WsClient terminal(server.Port(), "/api/machines/1/terminal?token=" + token());
    ASSERT_TRUE(terminal.Upgraded());
    terminal.Send(keys("echo TERM_$((40+2))\r"));
    ASSERT_NE(terminal.ReadUntil("TERM_42", 10s).find("TERM_42"), std::string::npos);

    std::vector<std::string> answers(kRuns);
    std::vector<std::thread> runs;
    for (int i = 0; i < kRuns; ++i) {
        runs.emplace_back([&answers, &server, i] {
            answers[i] =
                server
                    .Fetch("GET", "/api/machines/1/run?cmd=" + UrlEscape("sleep 3; echo done"), {},
                           {{"Authorization", token()}})
                    .Body;
        });
    }
    for (auto& t : runs) {
        t.join();
    }
    int failed = 0;
    for (const auto& answer : answers) {
        failed += answer != R"({"code":200,"msg":"success","data":"done\n"})";
    }
    EXPECT_EQ(failed, 0) << "failed runs of " << kRuns << "; first answer: " << answers.front();

    // The terminal kept its shell all along.
    EXPECT_FALSE(terminal.Closed());
    terminal.Send(keys("echo AFTER_$((40+3))\r"));
    EXPECT_NE(terminal.ReadUntil("AFTER_43", 10s).find("AFTER_43"), std::string::npos);
}

}  // namespace
