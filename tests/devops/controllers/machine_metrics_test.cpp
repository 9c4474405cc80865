// The SSH channels of each machine on /metrics, through the real server process and sshd: one
// series per machine with a connection, none for a machine never used, gone with the machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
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
using tests::support::SshServer;
using tests::support::WsClient;

constexpr std::string_view kDb = "opsconsole_machine_metrics";
constexpr std::string_view kTokenKey = "machine-metrics-token-key-51be07";
constexpr std::string_view kFamily = "opsconsole_machine_ssh_channels_in_use";

// Id and name match the account row the test inserts, which also gets the admin role used for the
// removal. The key is the one the server is configured with.
std::string token() { return tests::support::TestToken(1, "boss", kTokenKey); }

// The value of the family's sample for machine, or -1 when there is none.
int channelsOf(const std::string& exposition, int machine) {
    // The raw string needs its own delimiter because the pattern contains a closing parenthesis
    // followed by a quote. A sample such as opsconsole_machine_ssh_channels_in_use{machine="2"} 0
    // gives machine 2 and value 0.
    const std::regex line(std::string(kFamily) + R"re(\{machine="(\d+)"\} (\d+))re");
    for (auto it = std::sregex_iterator(exposition.begin(), exposition.end(), line);
         it != std::sregex_iterator(); ++it) {
        // Compared as whole numbers, so machine 1 is not mistaken for machine 12. The caller can
        // tell 0, a series with no channel in use, from -1, no series at all.
        if (std::stoi((*it)[1]) == machine) {
            return std::stoi((*it)[2]);
        }
    }
    return -1;
}

bool passesPromtool(const std::string& text) {
    // mkstemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char path[] = "/tmp/opsconsole-machine-scrape-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before promtool reads it.
    std::ofstream(path) << text;
    // The shell's status is also non-zero when promtool isn't installed, so the result is then
    // false. Its messages go to stderr, next to the test's own output.
    const int status =
        std::system((std::string("promtool check metrics < ") + path + " >&2").c_str());
    std::remove(path);
    return status == 0;
}

class MachineMetricsTest : public testing::Test {
  protected:
    void SetUp() override {
        if (auto why = tests::support::SshdSkipReason()) {
            GTEST_SKIP() << *why;
        }
    }

    // Scrapes until want(channels of machine) holds or a few seconds passed; the last scrape.
    template <class Want>
    static std::string scrapeUntil(const ServerProcess& server, int machine, Want want) {
        std::string body;
        // 100 rounds with pauses of 50 ms make about 5 s plus the time of the requests. When they
        // run out the last body is returned all the same, so callers check the value again
        // themselves.
        for (int i = 0; i < 100; ++i) {
            body = server.Fetch("GET", "/metrics").Body;
            if (want(channelsOf(body, machine))) {
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        return body;
    }
};

TEST_F(MachineMetricsTest, EachConnectedMachineHasItsChannelsUntilItIsRemoved) {
    // Declared before the server and the terminal, so it is destroyed after them and sshd outlasts
    // its users.
    SshServer sshd;
    SharedMariaDb().CreateDatabase(kDb, tests::support::Schema::Load);
    std::string rows;
    // The three machines differ in id and name but share one sshd, so separate series can only
    // come from telling machines apart by more than their address.
    for (int id : {1, 2, 3}) {
        rows += std::string(rows.empty() ? "" : ", ") + "(" + std::to_string(id) +
                ", NOW(), 'metered-" + std::to_string(id) + "', " + SqlText(sshd.Host()) + ", " +
                SqlText(sshd.User()) + ", " + SqlText(sshd.Password()) + ", " +
                std::to_string(sshd.Port()) + ")";
    }
    SharedMariaDb().ExecAsRoot(
        "INSERT INTO t_machine (id, create_time, name, ip, username, password, port) VALUES " +
            rows +
            "; INSERT INTO t_account (id, username, password, status) VALUES (1, 'boss', 'x', 1);"
            "INSERT INTO t_role (name, account_id) VALUES ('admin', 1)",
        kDb);
    ServerConfig config;
    config.Mysql = SharedMariaDb().MysqlConfig(kDb);
    config.TokenKey = std::string(kTokenKey);
    config.ExtraServerYaml = "known-hosts: \"" + sshd.KnownHostsPath() + "\"\n";
    ServerProcess server(config);

    auto body = server.Fetch("GET", "/metrics").Body;
    // The family is announced even while it has no sample.
    EXPECT_NE(body.find("# TYPE opsconsole_machine_ssh_channels_in_use gauge"), std::string::npos);
    EXPECT_EQ(channelsOf(body, 1), -1) << "no series before a connection";

    // Machine 1 carries a terminal; machine 2 ran a command and holds its connection idle.
    WsClient terminal(server.Port(), "/api/machines/1/terminal?token=" + token());
    ASSERT_TRUE(terminal.Upgraded());
    // The remote shell works out 40+2, so UP_42 can only come from its output; the echo of the
    // typed text still shows the expression. The carriage return acts as the Enter key.
    terminal.Send(boost::json::serialize(
        boost::json::object{{"type", "cmd"}, {"msg", "echo UP_$((40+2))\r"}}));
    ASSERT_NE(terminal.ReadUntil("UP_42", 10s).find("UP_42"), std::string::npos);
    auto run =
        server.Fetch("GET", "/api/machines/2/run?cmd=true", {}, {{"Authorization", token()}});
    ASSERT_EQ(run.Body, R"({"code":200,"msg":"success","data":""})");

    // The command's channel may be released slightly after its answer, hence the wait. A missing
    // series reads as -1 and doesn't end it.
    body = scrapeUntil(server, 2, [](int n) { return n == 0; });
    EXPECT_EQ(channelsOf(body, 1), 1);
    EXPECT_EQ(channelsOf(body, 2), 0);
    EXPECT_EQ(channelsOf(body, 3), -1) << "machine 3 was never connected";
    // Checked at a point where the text holds samples of the family, one of them zero.
    EXPECT_TRUE(passesPromtool(body));

    // A removed machine's series goes with its connection.
    auto removed =
        server.Fetch("DELETE", "/api/admin/machines/2", {}, {{"Authorization", token()}});
    ASSERT_NE(removed.Body.find(R"("msg":"success")"), std::string::npos) << removed.Body;
    // Scraped once without waiting: the series has to be gone by the time the removal is answered.
    body = server.Fetch("GET", "/metrics").Body;
    EXPECT_EQ(channelsOf(body, 2), -1) << body;
    // The open terminal of machine 1 is untouched, although both machines were reached through the
    // same sshd.
    EXPECT_EQ(channelsOf(body, 1), 1);

    // The terminal's channel is given back when it ends; the connection stays.
    terminal.Close();
    // The server learns of the close on its own time, so the value is polled. It must end at 0 and
    // not -1, as the series lasts as long as the connection.
    body = scrapeUntil(server, 1, [](int n) { return n == 0; });
    EXPECT_EQ(channelsOf(body, 1), 0);
}

}  // namespace
