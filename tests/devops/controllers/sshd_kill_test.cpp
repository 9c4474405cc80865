// A machine's sshd killed while terminals are open and commands run, through the real server
// process: terminals close, commands end with their failure text, nothing hangs; once sshd is
// back new commands and terminals work without restarting the server, and neither memory nor
// descriptors grow over several outages.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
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
#include "tests/support/ssh_server.h"
#include "tests/support/test_token.h"
#include "tests/support/ws_client.h"

namespace {

using tests::support::Eventually;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tests::controllers::SqlText;
using tests::controllers::UrlEscape;
using tests::support::ServerProcess;
using tests::support::SharedMariaDb;
using tests::support::SshServer;
using tests::support::WsClient;

// One server process is kept alive while the sshd it connects to is stopped and started again
// three times. In each round the test opens terminals over WebSocket, starts run requests on their
// own threads, and waits for proof that they are executing before it stops sshd and checks how
// each one ends. After sshd returns, a new terminal and a new command must work. The first round
// also supplies the memory and descriptor readings that the final ones are compared with.
constexpr std::string_view kDb = "opsconsole_sshd_kill";
constexpr std::string_view kTokenKey = "sshd-kill-token-key-0b7d55";
constexpr std::string_view kRunFailed = R"({"code":400,"msg":"执行命令失败","data":null})";
constexpr std::string_view kNoClient = R"({"code":400,"msg":"获取客户端错误","data":null})";
constexpr int kTerminals = 3;
constexpr int kCommands = 3;
constexpr int kOutages = 3;
// 20 MiB, or 20971520 bytes, allowed between the end of the first outage and the end of the last,
// so it covers two further outages.
constexpr std::int64_t kMaxGrowth = 20 * 1024 * 1024;

std::string token() { return tests::support::TestToken(1, "ops", kTokenKey); }

std::string run(const ServerProcess& server, std::string_view cmd) {
    return server
        .Fetch("GET", "/api/machines/1/run?cmd=" + UrlEscape(cmd), {}, {{"Authorization", token()}})
        .Body;
}

std::string keys(std::string_view text) {
    return boost::json::serialize(boost::json::object{{"type", "cmd"}, {"msg", text}});
}

// A terminal of machine 1 whose shell answered, or none.
std::unique_ptr<WsClient> openTerminal(const ServerProcess& server) {
    // Shared by all calls, so each terminal waits for a marker of its own. It is a plain int, so
    // terminals must be opened from one thread at a time.
    static int counter = 0;
    auto ws =
        std::make_unique<WsClient>(server.Port(), "/api/machines/1/terminal?token=" + token());
    if (!ws->Upgraded()) {
        return nullptr;
    }
    const int n = ++counter;
    // The terminal echoes what is typed, so the line holds the sum and not its result: the first
    // call types UP_$((1+1000)), and only a shell that ran it prints UP_1001.
    ws->Send(keys("echo UP_$((" + std::to_string(n) + "+1000))\r"));
    const std::string marker = "UP_" + std::to_string(n + 1000);
    if (ws->ReadUntil(marker, 5s).find(marker) == std::string::npos) {
        return nullptr;
    }
    return ws;
}

// Counts the entries of /proc/<pid>/fd, so it works on Linux only and throws if the process has
// gone.
std::size_t descriptorsOf(pid_t pid) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        ++n;
    }
    return n;
}

class SshdKillTest : public testing::Test {
  protected:
    void SetUp() override {
        if (auto why = tests::support::SshdSkipReason()) {
            GTEST_SKIP() << *why;
        }
    }
};

TEST_F(SshdKillTest, TerminalsAndCommandsEndCleanlyAndTheMachineWorksAgainWithFlatMemory) {
    SshServer sshd;
    SharedMariaDb().CreateDatabase(kDb, tests::support::Schema::Load);
    SharedMariaDb().ExecAsRoot(
        "INSERT INTO t_machine (id, create_time, name, ip, username, password, port) VALUES (1, "
        "NOW(), 'doomed', " +
            SqlText(sshd.Host()) + ", " + SqlText(sshd.User()) + ", " + SqlText(sshd.Password()) +
            ", " + std::to_string(sshd.Port()) + ")",
        kDb);
    tests::support::ServerConfig config;
    config.Mysql = SharedMariaDb().MysqlConfig(kDb);
    config.TokenKey = std::string(kTokenKey);
    config.ExtraServerYaml = "known-hosts: \"" + sshd.KnownHostsPath() + "\"\n";
    ServerProcess server(config);
    ASSERT_EQ(run(server, "echo up"), R"({"code":200,"msg":"success","data":"up\n"})");

    std::int64_t warmRss = 0;
    std::size_t warmDescriptors = 0;
    for (int outage = 0; outage < kOutages; ++outage) {
        SCOPED_TRACE("outage " + std::to_string(outage + 1));
        std::vector<std::unique_ptr<WsClient>> terminals;
        for (int i = 0; i < kTerminals; ++i) {
            terminals.push_back(openTerminal(server));
            ASSERT_NE(terminals.back(), nullptr) << "terminal " << i << " did not open";
        }
        // A command that prints, then waits, in every terminal.
        for (auto& t : terminals) {
            t->Send(keys("echo RUN_$((5+5)); sleep 60\r"));
            EXPECT_NE(t->ReadUntil("RUN_10", 5s).find("RUN_10"), std::string::npos);
        }
        // Commands that wait, each known to run once its shell wrote its pid file.
        std::vector<std::future<std::string>> commands;
        std::vector<std::string> pidFiles;
        for (int i = 0; i < kCommands; ++i) {
            pidFiles.push_back(sshd.Home() + "/sshd-kill-" + std::to_string(outage) + "-" +
                               std::to_string(i));
            fs::remove(pidFiles.back());
            commands.push_back(std::async(std::launch::async, [&server, file = pidFiles.back()] {
                return run(server, "echo $$ > " + file + "; exec sleep 60");
            }));
        }
        for (const auto& file : pidFiles) {
            ASSERT_TRUE(Eventually([&] { return fs::exists(file); }, 10s)) << file;
        }

        const auto killedAt = Clock::now();
        sshd.Stop();
        for (auto& t : terminals) {
            EXPECT_TRUE(t->WaitClosed(10s)) << "a terminal stayed open";
        }
        for (auto& c : commands) {
            ASSERT_EQ(c.wait_for(10s), std::future_status::ready) << "a command hangs";
            EXPECT_EQ(c.get(), kRunFailed);
        }
        EXPECT_LT(Clock::now() - killedAt, 10s);

        if (outage > 0) {
            // While the machine is down: clean refusals. (The first outage leaves the dead
            // connection cached until sshd is back.)
            EXPECT_EQ(run(server, "echo down"), kNoClient);
            WsClient refused(server.Port(), "/api/machines/1/terminal?token=" + token());
            ASSERT_TRUE(refused.Upgraded());
            EXPECT_TRUE(refused.WaitClosed(10s));
            EXPECT_NE(refused.CloseReason(), "");
        }

        // Back again: a terminal first (it must not get the dead connection), then commands.
        // A failure seen while the machine was down answers for server.ssh-failure-cache (5 s).
        sshd.Start();
        std::unique_ptr<WsClient> again;
        const auto backAt = Clock::now();
        while (!(again = openTerminal(server)) && Clock::now() - backAt < 8s) {
            std::this_thread::sleep_for(250ms);
        }
        EXPECT_NE(again, nullptr) << "no terminal after sshd came back";
        EXPECT_EQ(run(server, "echo back"), R"({"code":200,"msg":"success","data":"back\n"})");
        if (again) {
            again->Close();
        }

        if (outage == 0) {
            warmRss = tests::support::MemoryOf(server.Pid()).Rss;
            warmDescriptors = descriptorsOf(server.Pid());
        }
    }
    const std::int64_t growth = tests::support::MemoryOf(server.Pid()).Rss - warmRss;
    EXPECT_LT(growth, kMaxGrowth) << "RSS grew by " << growth / 1024 << " KiB";
    // Sessions and sockets of dead connections are all given back.
    EXPECT_TRUE(Eventually([&] { return descriptorsOf(server.Pid()) <= warmDescriptors; }, 5s))
        << descriptorsOf(server.Pid()) << " descriptors, " << warmDescriptors << " before";
}

}  // namespace
