// The bounds of machine commands through the real server process: output cap, time limit,
// a client that leaves, a busy machine. The server allows 2 sessions per machine, waits 1 s
// for a free one, lets a command run 4 s and print 1 MiB.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/ctx/token.h"
#include "tests/devops/controllers/request_text.h"
#include "tests/support/eventually.h"
#include "tests/support/local_server.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/server_process.h"
#include "tests/support/ssh_server.h"
#include "tests/support/test_token.h"

namespace {

using tests::support::Eventually;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tests::controllers::SqlText;
using tests::controllers::UrlEscape;
using tests::support::ServerConfig;
using tests::support::ServerProcess;
using tests::support::SharedMariaDb;
using tests::support::SharedSshd;

constexpr std::string_view kDb = "opsconsole_machine_limits";
constexpr std::string_view kTokenKey = "machine-limits-token-key-8e03b1";
// The log check in the output test spells this value out as 1048576, so a change here must be made
// there too.
constexpr std::size_t kOutputLimit = 1024 * 1024;
// The same body answers a command cut off by the output cap, one cut off by the time limit and one
// refused as busy. The body therefore can't tell the cases apart, and each test also looks for its
// own reason in the server's log.
constexpr std::string_view kFailed = R"({"code":400,"msg":"执行命令失败","data":null})";

// The function-local static starts the process on the first call, and all tests here then share it
// along with its log. The database is created before the process that is configured to use it.
ServerProcess& server() {
    static std::unique_ptr<ServerProcess> process = [] {
        SharedMariaDb().CreateDatabase(kDb, tests::support::Schema::Load);
        ServerConfig config;
        config.Mysql = SharedMariaDb().MysqlConfig(kDb);
        config.TokenKey = std::string(kTokenKey);
        // The commands in the tests are timed against these limits: a sleep of 3 s outlasts the
        // wait of 1 s yet ends within the run time of 4 s, while sleeps above 20 s can only end by
        // being stopped.
        config.ExtraServerYaml = "known-hosts: \"" + SharedSshd().KnownHostsPath() +
                                 "\"\n"
                                 "ssh-max-sessions: 2\n"
                                 "session-wait-limit: 1\n"
                                 "run-time-limit: 4\n"
                                 "run-output-limit: " +
                                 std::to_string(kOutputLimit) + "\n";
        return std::make_unique<ServerProcess>(config);
    }();
    return *process;
}

// Sessions are limited per machine, so each test takes a fresh row and can't be held up by
// sessions of another test. All rows lead to the same sshd. The counter makes the name unique,
// which lets the second query find the id of the new row.
std::string addMachine() {
    static int counter = 0;
    const auto& sshd = SharedSshd();
    const std::string name = "limits-" + std::to_string(++counter);
    SharedMariaDb().ExecAsRoot(
        "INSERT INTO t_machine (create_time, name, ip, username, password, port) VALUES (NOW(), " +
            SqlText(name) + ", " + SqlText(sshd.Host()) + ", " + SqlText(sshd.User()) + ", " +
            SqlText(sshd.Password()) + ", " + std::to_string(sshd.Port()) + ")",
        kDb);
    auto rows =
        SharedMariaDb().QueryAsRoot("SELECT id FROM t_machine WHERE name = " + SqlText(name), kDb);
    return *rows.at(0).at(0);
}

const std::string& token() {
    static const std::string t = tests::support::TestToken(3, "carol", kTokenKey);
    return t;
}

// The commands hold spaces, semicolons, quotes and dollar signs, which would break the request
// line or the query if they weren't escaped.
std::string runTarget(std::string_view id, std::string_view cmd) {
    return "/api/machines/" + std::string(id) + "/run?cmd=" + UrlEscape(cmd);
}

std::string run(std::string_view id, std::string_view cmd) {
    return server().Fetch("GET", runTarget(id, cmd), {}, {{"Authorization", token()}}).Body;
}

// Resident memory of process pid in KiB, from /proc.
long rssKib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        // For a line such as "VmRSS:   20480 kB", substr(6) drops the label, and stol skips the
        // blanks and stops before the unit, giving 20480. An unreadable file or one without this
        // line ends in -1.
        if (line.starts_with("VmRSS:")) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// A command that writes its shell's pid into the test user's home as name, then runs rest
// in that process.
std::string withPidFile(const std::string& name, std::string_view rest) {
    // exec replaces the shell but keeps its pid, so the number in the file is that of the command
    // itself. Without it the pid would belong to the shell around the command.
    return "echo $$ > ~/" + name + "; exec " + std::string(rest);
}

// The pid in the test user's file name, once it is there (0 before).
pid_t pidIn(const std::string& name) {
    std::ifstream in(SharedSshd().Home() + "/" + name);
    // If the file is missing or still empty, the extraction fails and leaves this 0, which alive()
    // counts as not running.
    long pid = 0;
    in >> pid;
    return static_cast<pid_t>(pid);
}

bool alive(pid_t pid) { return pid > 0 && fs::exists("/proc/" + std::to_string(pid)); }

// A file name of its own for each call.
std::string uniqueName(std::string_view prefix) {
    // The counter separates calls within one run, and the pid separates this run from files left
    // in the home directory by another.
    static int counter = 0;
    return std::string(prefix) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

bool warned(std::size_t offset, std::string_view text) {
    // The offset is the log size taken before the request, so lines from earlier tests on the
    // shared server don't count. The level is looked up only after the text has arrived.
    return server().WaitForStderr(text, 10s, offset) &&
           server().Stderr().substr(offset).find("[WARNING]") != std::string::npos;
}

class MachineLimitsTest : public testing::Test {
  protected:
    void SetUp() override {
        if (auto why = tests::support::SshdSkipReason()) {
            // The skip returns from SetUp, so the server isn't started when there is no sshd to
            // use.
            GTEST_SKIP() << *why;
        }
        server();
    }
};

TEST_F(MachineLimitsTest, OutputBeyondTheCapEndsTheCommandAndMemoryStaysBounded) {
    const std::string id = addMachine();
    // A first short command puts the memory for first use of the machine into the figure taken
    // next, so that the difference shows mainly the output of the long one.
    ASSERT_EQ(run(id, "true"), R"({"code":200,"msg":"success","data":""})");
    const long before = rssKib(server().Pid());
    const std::size_t mark = server().Stderr().size();
    // yes prints without end, so either the cap or the time limit must stop it; the log text shows
    // that it was the cap.
    EXPECT_EQ(run(id, "yes"), kFailed);
    EXPECT_TRUE(warned(mark, "failed: output exceeded the limit of 1048576 bytes"));
    // Both figures are in KiB, so the growth may be up to 32 MiB, many times the cap of 1 MiB but
    // far less than unbounded output would take.
    EXPECT_LT(rssKib(server().Pid()) - before, 32 * 1024);
    // Up to the cap the output is answered.
    EXPECT_NE(run(id, "head -c 1000000 /dev/zero | tr '\\0' a").find("aaaa"), std::string::npos);
}

TEST_F(MachineLimitsTest, CommandBeyondTheTimeLimitIsEnded) {
    const std::string id = addMachine();
    const std::size_t mark = server().Stderr().size();
    const std::string name = uniqueName("time-limit");
    EXPECT_EQ(run(id, withPidFile(name, "sleep 21.5")), kFailed);
    EXPECT_TRUE(warned(mark, "failed: still running after the time limit of 4000 ms"));
    const pid_t pid = pidIn(name);
    // Without this check the next one would pass for a command that never started, since alive(0)
    // is false.
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(Eventually([pid] { return !alive(pid); }));
}

TEST_F(MachineLimitsTest, ClientThatLeavesEndsTheCommand) {
    const std::string id = addMachine();
    ASSERT_EQ(run(id, "true"), R"({"code":200,"msg":"success","data":""})");
    const std::size_t mark = server().Stderr().size();
    const std::string name = uniqueName("client-left");
    pid_t pid = 0;
    {
        // The connection lives only in this block, and leaving the block drops it while the
        // command is still sleeping.
        tests::support::RawConnection conn(server().Port());
        conn.Send("GET " + runTarget(id, withPidFile(name, "sleep 22.5")) +
                  " HTTP/1.1\r\nHost: t\r\nAuthorization: " + token() + "\r\n\r\n");
        // The command must be running before the client leaves. The lambda assigns pid by
        // reference, so the value is still there after the block.
        ASSERT_TRUE(Eventually([&] { return alive(pid = pidIn(name)); }));
    }
    // Well before the 4 s time limit.
    EXPECT_TRUE(Eventually([pid] { return !alive(pid); }, 1500ms));
    EXPECT_TRUE(warned(mark, "failed: the client went away"));
}

TEST_F(MachineLimitsTest, BusyMachineRefusesAfterTheWaitLimitAndKeepsItsClient) {
    const std::string id = addMachine();
    ASSERT_EQ(run(id, "true"), R"({"code":200,"msg":"success","data":""})");
    // Sized before the threads start, so the vector never moves its elements while each thread
    // writes to its own.
    std::vector<std::string> answers(2);
    std::vector<std::thread> holders;
    const std::string names[] = {uniqueName("holder"), uniqueName("holder")};
    for (int i = 0; i < 2; ++i) {
        holders.emplace_back([&answers, &id, &names, i] {
            // There is no exec here because the shell has to outlive the sleep to print "held".
            // The pid in the file is the shell's, which is alive for the whole session.
            answers[i] = run(id, "echo $$ > ~/" + names[i] + "; sleep 3; echo held");
        });
    }
    // Only when both shells run are both sessions taken; a third command sent earlier could get
    // one of them.
    ASSERT_TRUE(Eventually([&] { return alive(pidIn(names[0])) && alive(pidIn(names[1])); }));
    const std::size_t mark = server().Stderr().size();
    // This waits 1 s for a session while the holders sleep for 3 s, so it is refused before either
    // one is free.
    EXPECT_EQ(run(id, "echo third"), kFailed);
    EXPECT_TRUE(warned(mark, "not started: machine busy"));
    // The answers may be read only after the threads that write them have ended.
    for (auto& t : holders) {
        t.join();
    }
    for (const auto& answer : answers) {
        EXPECT_EQ(answer, R"({"code":200,"msg":"success","data":"held\n"})");
    }
    // Once the holders are done their sessions can be used again, and the refused command has not
    // used one up.
    EXPECT_EQ(run(id, "echo after"), R"({"code":200,"msg":"success","data":"after\n"})");
}

}  // namespace
