// The orderly stop of the real server process on SIGTERM, with a real sshd as the machine, a
// real MariaDB and a Beast WebSocket client as the browser: the request in flight is answered,
// the open terminal is closed and recorded to its end, the queued operation-log rows reach
// the table, and the process exits with status 0; a second signal ends it at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "tests/devops/controllers/audit_checks.h"
#include "tests/devops/controllers/request_text.h"
#include "tests/support/eventually.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/server_process.h"
#include "tests/support/ssh_server.h"
#include "tests/support/test_env.h"
#include "tests/support/test_token.h"
#include "tests/support/ws_client.h"

namespace {

using tests::support::Eventually;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tests::controllers::AsciinemaCat;
using tests::controllers::AuditVerify;
using tests::controllers::ReadFile;
using tests::controllers::SqlText;
using tests::controllers::UrlEscape;
using tests::support::ServerConfig;
using tests::support::ServerProcess;
using tests::support::SharedMariaDb;
using tests::support::SharedSshd;
using tests::support::WsClient;

constexpr std::string_view kDb = "opsconsole_stop";
constexpr std::string_view kTokenKey = "stop-test-token-key-5b1c";
constexpr std::string_view kStopBegan = "收到信号[SIGTERM]，开始停止服务";

std::string token(std::uint64_t id, std::string_view name) {
    return tests::support::TestToken(id, name, kTokenKey);
}

void prepareDatabase() {
    static const bool done = [] {
        SharedMariaDb().CreateDatabase(kDb, tests::support::Schema::Load);
        const auto& sshd = SharedSshd();
        SharedMariaDb().ExecAsRoot(
            "INSERT INTO t_machine (id, create_time, name, ip, username, password, port) VALUES "
            "(1, NOW(), 'stop-box', " +
                SqlText(sshd.Host()) + ", " + SqlText(sshd.User()) + ", " +
                SqlText(sshd.Password()) + ", " + std::to_string(sshd.Port()) + ")",
            kDb);
        return true;
    }();
    (void)done;
}

// A server over the test database recording into dir.
std::unique_ptr<ServerProcess> startServer(const std::string& dir) {
    prepareDatabase();
    ServerConfig config;
    config.Mysql = SharedMariaDb().MysqlConfig(kDb);
    config.TokenKey = std::string(kTokenKey);
    std::string knownHosts =
        SharedSshd().WriteFile("stop_known_hosts", SharedSshd().KnownHostsLine() + "\n");
    config.ExtraServerYaml = "known-hosts: \"" + knownHosts + "\"\nrecordings: \"" + dir + "\"\n";
    return std::make_unique<ServerProcess>(config);
}

// Whether a process of this host runs the command line `sleep seconds` (on the machine, which
// is this host): the request that started it is inside its handler.
bool sleeping(std::string_view seconds) {
    const std::string want = std::string("sleep") + '\0' + std::string(seconds) + '\0';
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        if (ReadFile(entry.path() / "cmdline") == want) {
            return true;
        }
    }
    return false;
}

// A sleep of about whole seconds that no other test run starts: its decimals hold this
// process's id and a counter.
std::string uniqueSeconds(int whole) {
    static int counter = 0;
    return std::to_string(whole) + "." + std::to_string(::getpid()) + std::to_string(++counter);
}

// A GET of the run endpoint on a thread of its own; its body, or the failure's text.
std::future<std::string> runInBackground(const ServerProcess& server, std::string_view command,
                                         const std::string& auth) {
    std::string target = "/api/machines/1/run?cmd=" + UrlEscape(command);
    return std::async(std::launch::async, [&server, target, auth] {
        try {
            return server.Fetch("GET", target, {}, {{"Authorization", auth}}).Body;
        } catch (const std::exception& e) {
            return std::string("failed: ") + e.what();
        }
    });
}

class ServerStopTest : public testing::Test {
  protected:
    void SetUp() override {
        if (auto why = tests::support::SshdSkipReason()) {
            GTEST_SKIP() << *why;
        }
        dir_ = tests::support::MakeTempDir("opsconsole-stop");
    }
    void TearDown() override {
        if (!dir_.empty()) {
            fs::remove_all(dir_);
        }
    }
    std::string dir_;
};

TEST_F(ServerStopTest, SigtermFinishesRequestsClosesTerminalsWritesTheLogAndExitsZero) {
    auto server = startServer(dir_);
    const std::string auth = token(31, "stopper");
    const std::string before =
        SharedMariaDb()
            .QueryAsRoot("SELECT COALESCE(MAX(id), 0) FROM t_operation_log", kDb)[0][0]
            .value_or("0");

    // A terminal with some output.
    WsClient ws(server->Port(), "/api/machines/1/terminal?cols=80&rows=24&token=" + auth);
    ASSERT_TRUE(ws.Upgraded());
    ws.Send(boost::json::serialize(
        boost::json::object{{"type", "cmd"}, {"msg", "echo OPEN_$((40+2))\r"}}));
    std::string received = ws.ReadUntil("OPEN_42", 10s);
    ASSERT_NE(received.find("OPEN_42"), std::string::npos) << received;

    // Logged requests, the last still running when the signal comes.
    for (int i = 1; i <= 3; ++i) {
        auto answer =
            server->Fetch("GET", "/api/machines/1/run?cmd=echo+logged-" + std::to_string(i), {},
                          {{"Authorization", auth}});
        ASSERT_NE(answer.Body.find("logged-" + std::to_string(i)), std::string::npos)
            << answer.Body;
    }
    const std::string seconds = uniqueSeconds(1);
    auto slow = runInBackground(*server, "sleep " + seconds + "; echo slow-done", auth);
    ASSERT_TRUE(Eventually([&] { return sleeping(seconds); })) << "the slow request never ran";

    // The browser answers the closing handshake as it comes.
    auto closed = std::async(std::launch::async, [&ws] { return ws.WaitClosed(30s); });
    const auto status = server->SignalAndWait(SIGTERM, 30s);
    ASSERT_TRUE(status.has_value()) << "still running 30 s after SIGTERM\n" << server->Stderr();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << server->Stderr();
    EXPECT_NE(slow.get().find("slow-done"), std::string::npos) << "the request in flight was cut";
    const std::string log = server->Stderr();
    const auto began = log.find(kStopBegan);
    ASSERT_NE(began, std::string::npos) << log;
    EXPECT_EQ(log.find(kStopBegan, began + 1), std::string::npos) << log;
    EXPECT_NE(log.find("terminal closed: user stopper (31)", began), std::string::npos) << log;

    // The browser was told; its session's row and recording are complete.
    EXPECT_TRUE(closed.get());
    EXPECT_EQ(ws.CloseCode(), 1001);  // going away
    EXPECT_EQ(ws.CloseReason(), "server stopping");
    while (auto more = ws.Next(0ms)) {
        received += *more;
    }
    auto rows = SharedMariaDb().QueryAsRoot(
        "SELECT file, end_time, bytes_in, bytes_out FROM t_terminal_session WHERE username = "
        "'stopper' ORDER BY id DESC LIMIT 1",
        kDb);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_TRUE(rows[0][0] && rows[0][1]) << "the session has no end";
    EXPECT_EQ(std::stoull(*rows[0][2]), std::string_view("echo OPEN_$((40+2))\r").size());
    EXPECT_EQ(std::stoull(*rows[0][3]), received.size());
    auto [replayed, catStatus] = AsciinemaCat(dir_ + "/" + *rows[0][0]);
    EXPECT_EQ(catStatus, 0);
    EXPECT_EQ(replayed, received);

    // Every logged request has its row, the one answered during the stop too, and the chain
    // holds.
    auto params = SharedMariaDb().QueryAsRoot(
        "SELECT param FROM t_operation_log WHERE uname = 'stopper' AND id > " + before +
            " ORDER BY id",
        kDb);
    ASSERT_EQ(params.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(params[i][0]->find("logged-" + std::to_string(i + 1)), std::string::npos)
            << *params[i][0];
    }
    EXPECT_NE(params[3][0]->find("slow-done"), std::string::npos) << *params[3][0];
    auto [out, verifyStatus] = AuditVerify(server->ConfigPath());
    EXPECT_EQ(verifyStatus, 0) << out;
    EXPECT_TRUE(out.starts_with("intact: ")) << out;
}

TEST_F(ServerStopTest, SecondSignalEndsTheStopAtOnce) {
    auto server = startServer(dir_);
    const std::string seconds = uniqueSeconds(6);
    auto slow = runInBackground(*server, "sleep " + seconds, token(32, "impatient"));
    ASSERT_TRUE(Eventually([&] { return sleeping(seconds); })) << "the slow request never ran";

    // The stop waits for the request in flight, until the operator insists.
    ::kill(server->Pid(), SIGTERM);
    ASSERT_TRUE(server->WaitForStderr(kStopBegan));
    const auto status = server->SignalAndWait(SIGINT, 3s);
    ASSERT_TRUE(status.has_value()) << "a second signal did not end the stop\n" << server->Stderr();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + SIGINT) << *status;
    EXPECT_NE(server->Stderr().find("再次收到信号[SIGINT]，立即退出"), std::string::npos);
    EXPECT_EQ(slow.get().rfind("failed: ", 0), 0u);
}

}  // namespace
