// Machines that cannot be reached, through the real server process: a host that accepts TCP
// and never speaks SSH costs its callers one connect timeout together, callers that leave free
// their threads at once, and GET /api/machine-status tells each machine's last cause.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/model/json/date_time.h"
#include "tests/devops/controllers/request_text.h"
#include "tests/support/eventually.h"
#include "tests/support/local_server.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/server_process.h"
#include "tests/support/silent_listener.h"
#include "tests/support/ssh_server.h"
#include "tests/support/test_token.h"

namespace {

using tests::support::Eventually;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tests::controllers::SqlText;
using tests::support::ServerConfig;
using tests::support::ServerProcess;
using tests::support::SharedMariaDb;
using tests::support::SharedSshd;
using tests::support::SilentListener;

// Each test loads its own rows into one MariaDB database, starts a server process on it and
// compares whole JSON bodies, since the result code travels in the body. Machines provides the
// hosts, startServer the process and get the signed requests; threadsOf watches the process from
// outside through /proc. The status route reports on connection attempts that other routes made,
// so a test first calls run or top on a machine and only then asks for its state.
constexpr std::string_view kDb = "opsconsole_machine_status";
// token() signs with this key and startServer hands the same key to the server; if the two
// differed, no request made through get would be accepted.
constexpr std::string_view kTokenKey = "machine-status-token-key-71d0e4";
constexpr std::string_view kNoClient = R"({"code":400,"msg":"获取客户端错误","data":null})";

std::string token() { return tests::support::TestToken(1, "ops", kTokenKey); }

// All machines share the sshd's host and user, so port and password alone decide how a connection
// ends. The texts go through SqlText because a quote or backslash in them would break the
// statement.
void addMachine(int id, int port, std::string_view password) {
    const auto& sshd = SharedSshd();
    SharedMariaDb().ExecAsRoot(
        "INSERT INTO t_machine (id, create_time, name, ip, username, password, port) VALUES (" +
            std::to_string(id) + ", NOW(), 'm" + std::to_string(id) + "', " + SqlText(sshd.Host()) +
            ", " + SqlText(sshd.User()) + ", " + SqlText(password) + ", " + std::to_string(port) +
            ")",
        kDb);
}

// Machines 1 (the shared sshd), 2 and 3 (silent hosts), 4 (a wrong password).
struct Machines {
    // Two listeners, so that machine 3 has had no connection attempt when the leaving callers
    // reach it. Tests declare Machines before the server, which is therefore destroyed first.
    SilentListener silent;
    SilentListener abandoned;
    Machines() {
        SharedMariaDb().CreateDatabase(kDb, tests::support::Schema::Load);
        addMachine(1, SharedSshd().Port(), SharedSshd().Password());
        addMachine(2, silent.Port(), SharedSshd().Password());
        addMachine(3, abandoned.Port(), SharedSshd().Password());
        // Host, port and user are those of machine 1, which leaves the password as the only
        // possible cause of failure.
        addMachine(4, SharedSshd().Port(), "not-the-password");
    }
};

std::unique_ptr<ServerProcess> startServer(std::string timeZone) {
    ServerConfig config;
    config.Mysql = SharedMariaDb().MysqlConfig(kDb);
    config.TokenKey = std::string(kTokenKey);
    config.ExtraServerYaml = "known-hosts: \"" + SharedSshd().KnownHostsPath() + "\"\n";
    config.Environment = {"TZ=" + timeZone};
    return std::make_unique<ServerProcess>(config);
}

std::string get(const ServerProcess& server, std::string_view target) {
    return server.Fetch("GET", target, {}, {{"Authorization", token()}}).Body;
}

// Reads the kernel's count from a line such as "Threads:\t12": the label takes 8 characters and
// stoi skips the tab, giving 12. Returns -1 if the file or the line is absent.
int threadsOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("Threads:")) {
            return std::stoi(line.substr(8));
        }
    }
    return -1;
}

class MachineStatusTest : public testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so no test here reaches SharedSshd
        // without a usable sshd.
        if (auto why = tests::support::SshdSkipReason()) {
            GTEST_SKIP() << *why;
        }
    }
};

TEST_F(MachineStatusTest, SilentHostAnswersEveryCallerWithinOneConnectTimeout) {
    Machines machines;
    auto server = startServer("UTC");
    ASSERT_EQ(get(*server, "/api/machines/1/run?cmd=true"),
              R"({"code":200,"msg":"success","data":""})");
    // Counted after one successful run, so threads which that first use leaves behind belong to
    // the baseline.
    const int idle = threadsOf(server->Pid());

    constexpr int kCallers = 20;
    // Both vectors get their full size before any thread starts, and each thread writes only its
    // own index, so no lock is needed.
    std::vector<std::string> answers(kCallers);
    std::vector<Clock::duration> took(kCallers);
    std::vector<std::thread> callers;
    // One start for all callers, so a caller's time includes any wait behind the others. With a 5
    // s connect timeout, connecting in turn would put the second caller at about 10 s, past the 6
    // s limit.
    const auto start = Clock::now();
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&, i] {
            answers[i] = get(*server, "/api/machines/2/top");
            took[i] = Clock::now() - start;
        });
    }
    for (auto& t : callers) {
        t.join();
    }
    for (int i = 0; i < kCallers; ++i) {
        EXPECT_EQ(answers[i], kNoClient);
        EXPECT_LT(took[i], 6s) << "caller " << i;
    }

    // Callers that leave while the machine is being connected free their threads at once,
    // long before the 5 s connect timeout.
    {
        // The connections never read an answer; they are destroyed together at the end of this
        // block, while the connect is still pending.
        std::vector<std::unique_ptr<tests::support::RawConnection>> leaving;
        for (int i = 0; i < 50; ++i) {
            leaving.push_back(std::make_unique<tests::support::RawConnection>(server->Port()));
            leaving.back()->Send("GET /api/machines/3/top HTTP/1.1\r\nHost: t\r\nAuthorization: " +
                                 token() + "\r\n\r\n");
        }
        // The server must be seen working on these requests first, or the later fall in threads
        // would prove nothing.
        EXPECT_TRUE(Eventually([&] { return threadsOf(server->Pid()) > idle; }, 2s));
    }
    const auto left = Clock::now();
    // One thread above idle is tolerated here, as the connect itself may still be waiting. The
    // last check allows 10 s, beyond the connect timeout, for that one to go too.
    EXPECT_TRUE(Eventually([&] { return threadsOf(server->Pid()) <= idle + 1; }, 3s))
        << threadsOf(server->Pid()) << " threads, " << idle << " when idle";
    EXPECT_LT(Clock::now() - left, 3s);
    EXPECT_TRUE(Eventually([&] { return threadsOf(server->Pid()) <= idle; }, 10s));
}

// The status of each machine in both zones around UTC: the time is UTC whatever the zone.
TEST_F(MachineStatusTest, StatusRouteTellsEachMachinesLastCause) {
    Machines machines;
    for (const char* zone : {"Asia/Shanghai", "America/New_York"}) {
        SCOPED_TRACE(zone);
        // A new process for each zone has no memory of earlier attempts, so every state starts as
        // unknown again although the rows are the same.
        auto server = startServer(zone);
        // The repeated 1 is answered once, at its first place, and an id without a machine row is
        // reported as unknown rather than refused.
        EXPECT_EQ(get(*server, "/api/machine-status?ids=1,4,1,987654321"),
                  R"({"code":200,"msg":"success","data":[)"
                  R"({"machineId":1,"state":"unknown","cause":null,"checkedAt":null},)"
                  R"({"machineId":4,"state":"unknown","cause":null,"checkedAt":null},)"
                  R"({"machineId":987654321,"state":"unknown","cause":null,"checkedAt":null}]})");

        const auto before = std::chrono::system_clock::now();
        ASSERT_EQ(get(*server, "/api/machines/1/run?cmd=true"),
                  R"({"code":200,"msg":"success","data":""})");
        // A wrong password gives the same body as a silent host, so only the status route can tell
        // the two apart.
        ASSERT_EQ(get(*server, "/api/machines/4/top"), kNoClient);
        auto answer = boost::json::parse(get(*server, "/api/machine-status?ids=1,4"));
        const auto& list = answer.at("data").as_array();
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].at("state"), "reachable");
        EXPECT_TRUE(list[0].at("cause").is_null());
        EXPECT_EQ(list[1].at("state"), "auth_failed");
        EXPECT_EQ(std::string(list[1].at("cause").as_string()),
                  "password authentication of " + SharedSshd().User() +
                      " at 127.0.0.1:" + std::to_string(SharedSshd().Port()) + " failed");
        for (const auto& row : list) {
            std::string text(row.at("checkedAt").as_string());
            EXPECT_TRUE(text.ends_with("Z")) << text;
            auto at = base::model::ParseRfc3339(text);
            ASSERT_TRUE(at) << text;
            // Whole seconds may be all the text holds: a check at 12:00:00.9 written as 12:00:00Z
            // would otherwise fall before a start at 12:00:00.7. Local time marked Z would fail as
            // well, Shanghai being 8 hours ahead and New York at least 4 behind.
            EXPECT_GE(at->instant, std::chrono::floor<std::chrono::seconds>(before));
            EXPECT_LE(at->instant, std::chrono::system_clock::now());
        }
    }
}

TEST_F(MachineStatusTest, StatusRouteChecksItsIdsAndToken) {
    SharedMariaDb().CreateDatabase(kDb, tests::support::Schema::Load);
    auto server = startServer("UTC");
    struct Case {
        std::string query, answer;
    };
    const std::string bad = R"({"code":400,"msg":"ids错误","data":null})";
    // Decoded, %2B1 is "+1" and "1,%202" has a space before the 2. The last two values lie on
    // either side of the largest signed 64-bit integer.
    const Case cases[] = {
        {"", R"({"code":400,"msg":"ids不能为空","data":null})"},
        {"?ids=", R"({"code":400,"msg":"ids不能为空","data":null})"},
        {"?ids=a", bad},
        {"?ids=1,,2", bad},
        {"?ids=1,", bad},
        {"?ids=0", bad},
        {"?ids=-1", bad},
        {"?ids=%2B1", bad},
        {"?ids=1,%202", bad},
        {"?ids=9223372036854775808", bad},
        {"?ids=9223372036854775807",
         R"({"code":200,"msg":"success","data":[{"machineId":9223372036854775807,)"
         R"("state":"unknown","cause":null,"checkedAt":null}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(get(*server, "/api/machine-status" + c.query), c.answer);
    }
    // The ids 1 to 1001 are each valid and distinct, so only their number can cause the refusal.
    std::string many = "1";
    for (int i = 2; i <= 1001; ++i) {
        many += "," + std::to_string(i);
    }
    EXPECT_EQ(get(*server, "/api/machine-status?ids=" + many), bad);
    // Calls Fetch directly because get always adds the token.
    EXPECT_EQ(server->Fetch("GET", "/api/machine-status?ids=1").Body,
              R"({"code":501,"msg":"token error","data":null})");
}

}  // namespace
