#include "devops/machine/ssh/cli.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "base/biz/failure.h"
#include "base/model/json/json.h"
#include "base/model/mysql/mysql_pool.h"
#include "devops/machine/probes/system_version.h"
#include "devops/machine/probes/top.h"
#include "devops/machine/ssh/client_cache.h"
#include "devops/machine/work_dir.h"
#include "support/mariadb_server.h"
#include "support/ssh_server.h"
#include "tests/support/silent_listener.h"
#include "tests/support/value_and_error.h"

namespace devops::machine {
namespace {

using tests::support::InsertMachine;
using tests::support::MachineRow;
using tests::support::SharedSshd;
using tests::support::SshServer;

// The lines of text, sorted, so that the interleaving of two streams does not matter.
std::multiset<std::string> linesOf(const std::string& text) {
    // A multiset keeps repeated lines, so output delivered twice is noticed. Line ends are lost
    // here, so a test that cares about them has to check the size too.
    std::multiset<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.insert(line);
    }
    return lines;
}

class CliTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Just leaves the server unstarted; SetUp reports the skip for each test.
        if (tests::support::SshdSkipReason()) {
            return;
        }
        SharedSshd();
    }

    void SetUp() override {
        if (auto why = tests::support::SshdSkipReason()) {
            GTEST_SKIP() << *why;
        }
        // The pool comes first because useKnownHosts builds the cache on it.
        db_ = tests::support::OpenTestAppDb();
        useKnownHosts(SharedSshd().KnownHostsPath());
    }

    // A new client cache whose clients trust the keys of the known-hosts file path.
    void useKnownHosts(const std::string& path) {
        cache_ = std::make_unique<ClientCache>(*db_, tests::support::CliSettingsFor(path));
    }

    // Declared before cache_ and so destroyed after it, which keeps the pool alive while the cache
    // goes away.
    std::shared_ptr<base::model::MysqlPool> db_;
    std::unique_ptr<ClientCache> cache_;

    // A connected client of a new machine row for the shared server.
    std::shared_ptr<Cli> cliFor(MachineRow row = {}) {
        auto [cli, err] =
            testing::ValueAndError(cache_->GetCli(InsertMachine(SharedSshd(), std::move(row))));
        // An ASSERT cannot be used in a function that returns a value, so a failure is recorded
        // and null comes back. Callers check the pointer before using it.
        EXPECT_FALSE(err) << err->Message();
        return cli;
    }
};

TEST_F(CliTest, RunGivesBothStreamsOfASuccessfulCommand) {
    auto cli = cliFor();
    ASSERT_TRUE(cli);
    auto [out, err] = testing::ValueAndError(cli->Run("echo out1; echo err1 >&2; echo out2"));
    ASSERT_FALSE(err) << err->Message();
    EXPECT_EQ(linesOf(out), (std::multiset<std::string>{"err1", "out1", "out2"}));
    // The order of the two streams is open, but the total is fixed at 5 + 5 + 5 = 15 bytes. This
    // catches missing or extra line ends, which linesOf does not see.
    EXPECT_EQ(out.size(), std::string("out1\nerr1\nout2\n").size());

    auto [onlyErr, err2] = testing::ValueAndError(cli->Run("echo only-stderr >&2"));
    ASSERT_FALSE(err2) << err2->Message();
    EXPECT_EQ(onlyErr, "only-stderr\n");
}

TEST_F(CliTest, FailedCommandGivesAnErrorAndKeepsTheClient) {
    struct Case {
        std::string_view name, command;
    };
    // The first command ends with an exit status, the second kills its own shell and ends by a
    // signal. Both have already printed something, and the test expects that output to be dropped
    // in favour of the error.
    const Case cases[] = {
        {"non-zero exit", "echo partial; exit 3"},
        {"killed by a signal", "echo partial; kill -9 $$"},
    };
    auto id = InsertMachine(SharedSshd());
    auto [cli, err] = testing::ValueAndError(cache_->GetCli(id));
    ASSERT_FALSE(err) << err->Message();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [out, runErr] = testing::ValueAndError(cli->Run(c.command));
        EXPECT_TRUE(runErr);
        EXPECT_EQ(out, "");
        // The connection itself is fine after a failed command, so the same client must still be
        // cached, and the second case runs on it.
        EXPECT_EQ(cache_->Get(id), cli);
    }
}

TEST_F(CliTest, ClosedClientFailsAndIsReplaced) {
    auto id = InsertMachine(SharedSshd());
    auto [cli, err] = testing::ValueAndError(cache_->GetCli(id));
    ASSERT_FALSE(err) << err->Message();
    cli->Close();
    // Get merely looks in the cache, without connecting, and no longer hands out the closed
    // client. A reference to the client itself remains usable but gives errors.
    EXPECT_FALSE(cache_->Get(id));
    EXPECT_TRUE(testing::ValueAndError(cli->Run("true")).second);
    auto [fresh, freshErr] = testing::ValueAndError(cache_->GetCli(id));
    ASSERT_FALSE(freshErr) << freshErr->Message();
    // The old client is still held here, so the new one cannot have been given the same address by
    // chance.
    EXPECT_NE(fresh, cli);
    EXPECT_EQ(testing::ValueAndError(fresh->Run("echo again")).first, "again\n");
}

TEST_F(CliTest, GetCliCachesOneClientPerMachine) {
    auto id = InsertMachine(SharedSshd());
    std::vector<std::shared_ptr<Cli>> got(8);
    std::vector<std::thread> threads;
    // Each thread writes its own slot and the vector does not grow, so no lock is needed. The
    // slots are read after the joins.
    for (auto& slot : got) {
        threads.emplace_back(
            [this, &slot, id] { slot = testing::ValueAndError(cache_->GetCli(id)).first; });
    }
    for (auto& t : threads) {
        t.join();
    }
    // Checked first because eight null pointers would also be equal to each other.
    ASSERT_TRUE(got[0]);
    for (const auto& cli : got) {
        EXPECT_EQ(cli, got[0]);
    }
    EXPECT_EQ(got[0]->Machine().Id, id);
    EXPECT_EQ(got[0]->Machine().Username, SharedSshd().User());
}

TEST_F(CliTest, UnknownMachineIsNotCached) {
    auto [cli, err] = testing::ValueAndError(cache_->GetCli(987654321));
    EXPECT_FALSE(cli);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Message(), "机器不存在");
    EXPECT_FALSE(cache_->Get(987654321));
}

TEST_F(CliTest, HostKeyMustBeListedAndEqual) {
    const SshServer& server = SharedSshd();
    // ssh-keygen -H rewrites this copy in place, replacing the host name with a salted hash. The
    // client then has to find its entry by hashing the name, not by comparing text.
    std::string hashed = server.WriteFile("known_hosts_hashed", server.KnownHostsLine() + "\n");
    ASSERT_EQ(std::system(("ssh-keygen -q -H -f " + hashed + " >/dev/null 2>&1").c_str()), 0);
    struct Case {
        std::string name, knownHosts;
        bool connects;
    };
    const Case cases[] = {
        {"listed", server.KnownHostsPath(), true},
        {"listed hashed", hashed, true},
        {"missing from the file",
         server.WriteFile(
             "known_hosts_other_host",
             "[127.0.0.1]:1 " +
                 server.KnownHostsLine().substr(server.KnownHostsLine().find(' ') + 1) + "\n"),
         false},
        {"another key", server.WriteFile("known_hosts_other_key", server.OtherKeyLine() + "\n"),
         false},
        {"empty file", server.WriteFile("known_hosts_empty", ""), false},
        {"no such file", server.Dir() + "/no-such-known-hosts", false},
        {"not configured", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new cache and a new machine row for each case, so that no client from an earlier case
        // can answer.
        useKnownHosts(c.knownHosts);
        auto id = InsertMachine(server);
        auto [cli, err] = testing::ValueAndError(cache_->GetCli(id));
        EXPECT_EQ(cli != nullptr, c.connects) << (err ? err->Message() : "");
        EXPECT_EQ(cache_->Get(id) != nullptr, c.connects);
    }
}

TEST_F(CliTest, LoginFailuresAreNotCached) {
    const SshServer& server = SharedSshd();
    struct Case {
        std::string name, username, password;
        int port;
    };
    // The first two cases reach the server and fail at login; the third finds no listener on the
    // port.
    const Case cases[] = {
        {"wrong password", server.User(), "not-the-password", server.Port()},
        {"unknown user", "no-such-user-here", server.Password(), server.Port()},
        {"server down", server.User(), server.Password(), tests::support::FreePort()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MachineRow row;
        row.Username = c.username;
        row.Password = c.password;
        row.Port = c.port;
        // The row stays as it is, so the second GetCli below fails for the same reason. It has to
        // connect again, as a failure leaves nothing in the cache.
        auto id = InsertMachine(server, row);
        auto [cli, err] = testing::ValueAndError(cache_->GetCli(id));
        EXPECT_FALSE(cli);
        EXPECT_TRUE(err);
        EXPECT_FALSE(cache_->Get(id));
        // The next request tries again.
        EXPECT_FALSE(testing::ValueAndError(cache_->GetCli(id)).first);
    }
}

TEST_F(CliTest, SilentServerFailsWithinTheConnectTimeout) {
    // A listener that never accepts: the kernel completes the TCP handshake, no banner follows.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 from the zeroed struct lets the kernel choose a free port, which getsockname reads
    // back below.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listen(fd, 8), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    MachineRow row;
    row.Port = ntohs(addr.sin_port);
    auto id = InsertMachine(SharedSshd(), row);

    // The steady clock is not moved by changes of the system time.
    auto start = std::chrono::steady_clock::now();
    auto [cli, err] = testing::ValueAndError(cache_->GetCli(id));
    auto took = std::chrono::steady_clock::now() - start;
    // Closed after the measurement, since closing the listener earlier could end the wait and hide
    // a missing timeout.
    close(fd);
    EXPECT_FALSE(cli);
    EXPECT_TRUE(err);
    EXPECT_FALSE(cache_->Get(id));
    // 5 s are allowed; the bound only guards against waiting without limit.
    EXPECT_LT(took, std::chrono::seconds(20));
}

TEST_F(CliTest, SilentMachineSlowsOnlyItself) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listen(fd, 8), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    MachineRow row;
    row.Port = ntohs(addr.sin_port);
    auto silent = InsertMachine(SharedSshd(), row);
    auto healthy = InsertMachine(SharedSshd());

    // Written by the waiting thread and read by this one, hence atomic.
    std::atomic<bool> silentDone = false;
    std::thread waiting([&] {
        (void)cache_->GetCli(silent);
        silentDone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let them start connecting
    auto [cli, err] = testing::ValueAndError(cache_->GetCli(healthy));
    ASSERT_FALSE(err) << err->Message();
    EXPECT_EQ(testing::ValueAndError(cli->Run("echo healthy")).first, "healthy\n");
    // The healthy machine did not wait for the silent one's connect timeout.
    EXPECT_FALSE(silentDone);
    // Joined before the listener is closed, so that the silent client runs into its own timeout.
    waiting.join();
    close(fd);
    EXPECT_FALSE(cache_->Get(silent));
}

// A machine that accepts TCP and never speaks SSH: every caller of the moment shares one
// connection attempt (one connect timeout, not one per caller in turn), and its failure
// answers the callers that follow at once, with the same cause.
TEST_F(CliTest, SilentMachineCallersShareOneAttemptAndItsFailure) {
    tests::support::SilentListener silent;
    MachineRow row;
    row.Port = silent.Port();
    const auto id = InsertMachine(SharedSshd(), row);
    constexpr int kCallers = 20;
    std::vector<std::optional<base::biz::Error>> errors(kCallers);
    std::vector<std::thread> callers;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back(
            [&, i] { errors[i] = testing::ValueAndError(cache_->GetCli(id)).second; });
    }
    for (auto& t : callers) {
        t.join();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
    for (const auto& err : errors) {
        ASSERT_TRUE(err);
        EXPECT_EQ(err->Message(), errors.front()->Message());
    }
    const auto again = std::chrono::steady_clock::now();
    auto [cli, err] = testing::ValueAndError(cache_->GetCli(id));
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(100));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Message(), errors.front()->Message());
    EXPECT_FALSE(cache_->Get(id));
    EXPECT_EQ(cache_->StatusOf(id).State, MachineState::Unreachable);
}

TEST_F(CliTest, CallerThatGivesUpLeavesWhileTheAttemptRuns) {
    tests::support::SilentListener silent;
    MachineRow row;
    row.Port = silent.Port();
    const auto id = InsertMachine(SharedSshd(), row);
    const auto start = std::chrono::steady_clock::now();
    auto gaveUp = [start] {
        return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(200);
    };
    auto [cli, err] = testing::ValueAndError(cache_->GetCli(id, gaveUp));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(err);
    EXPECT_FALSE(cli);
}

// A failure answers for the machine until the failure cache's time is over, or until its row
// changes (DropCli); then the next caller connects anew.
TEST_F(CliTest, RememberedFailureEndsWithItsTimeOrARowChange) {
    auto settings = tests::support::CliSettingsFor(SharedSshd().KnownHostsPath());
    settings->FailureCache = std::chrono::milliseconds(300);
    cache_ = std::make_unique<ClientCache>(*db_, settings);
    MachineRow row;
    row.Port = tests::support::FreePort();
    const auto id = InsertMachine(SharedSshd(), row);
    auto fixRow = [&](int port) {
        tests::support::SharedMariaDb().ExecAsRoot(
            "UPDATE t_machine SET port = " + std::to_string(port) +
            " WHERE id = " + std::to_string(id));
    };

    ASSERT_TRUE(testing::ValueAndError(cache_->GetCli(id)).second);
    fixRow(SharedSshd().Port());
    EXPECT_TRUE(testing::ValueAndError(cache_->GetCli(id)).second) << "the failure was remembered";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::optional<base::biz::Error> err;
    while ((err = testing::ValueAndError(cache_->GetCli(id)).second) &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(err) << "once its time is over the machine connects";

    fixRow(tests::support::FreePort());
    cache_->DropCli(id);
    ASSERT_TRUE(testing::ValueAndError(cache_->GetCli(id)).second);
    fixRow(SharedSshd().Port());
    cache_->DropCli(id);
    EXPECT_FALSE(testing::ValueAndError(cache_->GetCli(id)).second)
        << "a changed row is tried at once";
}

// What the last attempt found, for each thing an operator would fix.
TEST_F(CliTest, StatusNamesTheCauseOfTheLastAttempt) {
    const SshServer& server = SharedSshd();
    EXPECT_EQ(cache_->StatusOf(987654321).State, MachineState::Unknown);
    EXPECT_FALSE(cache_->StatusOf(987654321).CheckedAt);
    struct Case {
        std::string name;
        MachineRow row;
        std::string knownHosts;
        MachineState state;
    };
    const std::string otherKey = server.WriteFile("status_other_key", server.OtherKeyLine() + "\n");
    const std::string empty = server.WriteFile("status_empty", "");
    auto withPassword = [](std::string password) {
        MachineRow row;
        row.Password = std::move(password);
        return row;
    };
    MachineRow closedPort;
    closedPort.Port = tests::support::FreePort();
    const Case cases[] = {
        {"reachable", {}, server.KnownHostsPath(), MachineState::Reachable},
        {"wrong password", withPassword("not-the-password"), server.KnownHostsPath(),
         MachineState::AuthFailed},
        {"sealed password without the key", withPassword("enc:v1:AAAA"), server.KnownHostsPath(),
         MachineState::AuthFailed},
        {"closed port", closedPort, server.KnownHostsPath(), MachineState::Unreachable},
        {"unknown host key", {}, empty, MachineState::HostKeyUnknown},
        {"changed host key", {}, otherKey, MachineState::HostKeyChanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useKnownHosts(c.knownHosts);
        const auto id = InsertMachine(server, c.row);
        const auto before = std::chrono::system_clock::now();
        (void)cache_->GetCli(id);
        MachineStatus status = cache_->StatusOf(id);
        EXPECT_EQ(status.State, c.state);
        EXPECT_EQ(status.Cause.has_value(), c.state != MachineState::Reachable);
        ASSERT_TRUE(status.CheckedAt);
        EXPECT_GE(*status.CheckedAt, before);
        cache_->DropCli(id);
        EXPECT_EQ(cache_->StatusOf(id).State, MachineState::Unknown);
    }
}

TEST_F(CliTest, RestartedServerDropsTheClientOnce) {
    SshServer own;
    useKnownHosts(own.KnownHostsPath());
    auto id = InsertMachine(own);
    auto [cli, err] = testing::ValueAndError(cache_->GetCli(id));
    ASSERT_FALSE(err) << err->Message();
    // Shows that the connection worked, so the error after the restart comes from the restart.
    ASSERT_FALSE(testing::ValueAndError(cli->Run("true")).second);

    own.Restart();
    // The first command after the restart meets the dead connection. It is not repeated on a new
    // one: the caller gets the error, and the cache entry is dropped so that the next GetCli
    // connects again.
    auto [out, runErr] = testing::ValueAndError(cli->Run("echo after"));
    EXPECT_TRUE(runErr);
    EXPECT_FALSE(cache_->Get(id));

    auto [fresh, freshErr] = testing::ValueAndError(cache_->GetCli(id));
    ASSERT_FALSE(freshErr) << freshErr->Message();
    EXPECT_NE(fresh, cli);
    auto [again, againErr] = testing::ValueAndError(fresh->Run("echo after"));
    ASSERT_FALSE(againErr) << againErr->Message();
    EXPECT_EQ(again, "after\n");
}

TEST_F(CliTest, DeadConnectionIsReplacedByTheNextGetCli) {
    SshServer own;
    useKnownHosts(own.KnownHostsPath());
    auto id = InsertMachine(own);
    auto [cli, err] = testing::ValueAndError(cache_->GetCli(id));
    ASSERT_FALSE(err) << err->Message();
    ASSERT_FALSE(testing::ValueAndError(cli->Run("true")).second);

    // No command notices the restart; terminals and probes would fail on the dead connection.
    own.Restart();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The loss has to be noticed without any command being run. It may take a moment, so this
    // polls every 10 ms for up to 5 s.
    while (cli->Connected() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(cli->Connected());

    // The cache still may hold the dead client at this point, so GetCli must check the connection
    // before returning an entry.
    auto [fresh, freshErr] = testing::ValueAndError(cache_->GetCli(id));
    ASSERT_FALSE(freshErr) << freshErr->Message();
    EXPECT_NE(fresh, cli);
    EXPECT_EQ(cache_->Get(id), fresh);
    // Opening a session proves that the new connection is usable, beyond being a different object.
    auto [session, sessionErr] =
        testing::ValueAndError(fresh->GetSession(SessionAcquire::FailWhenFull));
    EXPECT_FALSE(sessionErr) << sessionErr->Message();
}

TEST_F(CliTest, ConcurrentRunsShareOneConnectionAndWaitForAPlace) {
    auto cli = cliFor();
    ASSERT_TRUE(cli);
    // More commands at once than the server's MaxSessions (10): the ones beyond it wait.
    constexpr int kThreads = 25;
    std::atomic<int> failures = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // 25 threads with 4 commands each make 100 runs. With 10 at a time and 0.05 s each,
            // they take at least half a second, so commands really do queue for a place.
            for (int i = 0; i < 4; ++i) {
                // Thread and round make each text unique, such as "3:1", so output delivered to
                // the wrong caller is noticed.
                std::string want = std::to_string(t) + ":" + std::to_string(i);
                auto [out, err] = testing::ValueAndError(cli->Run("sleep 0.05; echo " + want));
                if (err || out != want + "\n") {
                    ++failures;
                    ADD_FAILURE() << (err ? err->Message() : out);
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures, 0);
    // A full server is no reason to drop the client, so the same one is still cached at the end.
    EXPECT_EQ(cache_->Get(cli->Machine().Id), cli);
}

// The canned output of the `top` stand-in on the server.
class TopOutput {
  public:
    // The setting lives on the shared server and outlasts a test. The destructor takes it back
    // even when an ASSERT returns early, so that later tests get the real top again.
    explicit TopOutput(std::string_view text) { SharedSshd().SetTopOutput(std::string(text)); }
    ~TopOutput() { SharedSshd().SetTopOutput(std::nullopt); }
};

TEST_F(CliTest, GetTopReadsTheWorkedExample) {
    // Unlike the samples of the parser tests, this one goes on with a blank line and the head of
    // the process table. GetTop must ignore what follows the summary.
    TopOutput canned(
        "top - 14:01:22 up 10 days,  3:05,  2 users,  load average: 0.00, 0.01, 0.05\n"
        "Tasks: 120 total,   1 running, 119 sleeping,   0 stopped,   0 zombie\n"
        "%Cpu(s):  0.3 us,  0.2 sy,  0.0 ni, 99.5 id,  0.0 wa,  0.0 hi,  0.0 si,  0.0 st\n"
        "KiB Mem :  3881904 total,   170320 free,   590224 used,  3121360 buff/cache\n"
        "KiB Swap:        0 total,        0 free,        0 used.  2962604 avail Mem \n"
        "\n"
        "  PID USER      PR  NI    VIRT    RES    SHR S  %CPU %MEM     TIME+ COMMAND\n");
    auto cli = cliFor();
    ASSERT_TRUE(cli);
    EXPECT_EQ(base::model::ToJson(cli->GetTop()),
              R"({"time":"14:01:22","up":"10 days  3:05","nowUsers":2,"oneMinLoadavg":0,)"
              R"("fiveMinLoadavg":0.01,"fifteenMinLoadavg":0.05,"totalTask":120,)"
              R"("runningTask":1,"sleepingTask":119,"stoppedTask":0,"zombieTask":0,)"
              R"("cpuUs":0.3,"cpuSy":0.2,"cpuNi":0,"cpuId":99.5,"cpuWa":0,"cpuHi":0,"cpuSi":0,)"
              R"("cpuSt":0,"totalMem":3881904,"freeMem":170320,"usedMem":590224,)"
              R"("cacheMem":3121360,"totalSwap":0,"freeSwap":0,"usedSwap":0,"availMem":2962604})");
}

TEST_F(CliTest, GetTopReadsTheRealTop) {
    auto cli = cliFor();
    ASSERT_TRUE(cli);
    Top top = cli->GetTop();
    // The figures differ from run to run, so just shapes and ranges are checked. Eight characters
    // is the length of a time such as 14:01:22.
    EXPECT_EQ(top.Time.size(), 8u) << top.Time;
    EXPECT_FALSE(top.Up.empty());
    EXPECT_GT(top.TotalTask, 0);
    EXPECT_GT(top.TotalMem, 0);
    EXPECT_LE(top.FreeMem, top.TotalMem);
    EXPECT_GE(top.CpuId, 0);
    EXPECT_LE(top.CpuId, 100);
}

TEST_F(CliTest, GetTopFailsOnOutputOfAnotherLayout) {
    // Empty output stands for a layout that does not match. The failure arrives as an exception,
    // whereas a failed command gives an error value from Run.
    TopOutput canned("");
    auto cli = cliFor();
    ASSERT_TRUE(cli);
    EXPECT_THROW(cli->GetTop(), base::biz::Failure);
}

TEST_F(CliTest, ShippedScriptsAnswer) {
    testing_support::ScopedWorkDir dir;
    // The scripts are looked up in the work directory, so the shipped ones are copied there before
    // a probe asks for them.
    dir.CopyScripts(std::string(OPSCONSOLE_SOURCE_DIR) + "/deploy/shell");
    auto cli = cliFor();
    ASSERT_TRUE(cli);

    auto [info, infoErr] = testing::ValueAndError(cli->GetSystemInfo());
    ASSERT_FALSE(infoErr) << infoErr->Message();
    EXPECT_NE(info.find("Kernel"), std::string::npos) << info;

    // The command runs through sshd, so at least one such process exists. More than one line means
    // that a process follows the head line.
    auto [processes, processErr] = testing::ValueAndError(cli->GetProcessByName("sshd"));
    ASSERT_FALSE(processErr) << processErr->Message();
    EXPECT_NE(processes.find("PID"), std::string::npos) << processes;
    EXPECT_EQ(linesOf(processes).size() > 1, true);

    auto sample = cli->GetMonitorInfo();
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->MachineId, cli->Machine().Id);
    EXPECT_GE(sample->CpuRate, 0);
    EXPECT_LE(sample->CpuRate, 100);
    // Memory in use cannot be zero on a running machine, while the CPU rate may well be 0 in a
    // short sample.
    EXPECT_GT(sample->MemRate, 0);
    EXPECT_FALSE(sample->SysLoad.empty());
}

TEST_F(CliTest, MissingScriptFailsBeforeAnySession) {
    testing_support::ScopedWorkDir dir;
    // A machine nobody listens for: opening a session would give an error, not raise.
    Cli cli(models::Machine{}, tests::support::CliSettingsFor(""));
    // The script text is read before a session is opened, so the missing file raises here. A
    // session error would be returned as a value, and the test would then fail for lack of an
    // exception.
    EXPECT_THROW(cli.RunScript("no_such_script"), base::biz::Failure);
}

TEST_F(CliTest, SystemVersionIsNoneWithoutRedhatRelease) {
    auto cli = cliFor();
    ASSERT_TRUE(cli);
    // This Debian host has no /etc/redhat-release: the command fails.
    EXPECT_FALSE(cli->GetSystemVersion());
}

}  // namespace
}  // namespace devops::machine
