#include "devops/machine/ssh/ssh_connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devops/machine/ssh/run_command.h"
#include "devops/machine/ssh/ssh_session.h"
#include "support/ssh_server.h"
#include "tests/support/value_and_error.h"

namespace devops::machine {
namespace {

using tests::support::SharedSshd;
using tests::support::SshServer;

SshEndpoint endpointOf(const SshServer& server) {
    SshEndpoint ep;
    ep.Host = server.Host();
    ep.Port = server.Port();
    ep.User = server.User();
    ep.Password = server.Password();
    ep.KnownHosts = server.KnownHostsPath();
    return ep;
}

base::biz::Expected<std::shared_ptr<SshConnection>> open(const SshEndpoint& ep) {
    auto conn = SshConnection::Open(ep);
    if (!conn) {
        return base::biz::Error(conn.error().Text);
    }
    return *conn;
}

class SshConnectionTest : public testing::Test {
  protected:
    void SetUp() override {
        if (auto why = tests::support::SshdSkipReason()) {
            GTEST_SKIP() << *why;
        }
    }

    base::biz::Expected<std::string> run(SshConnection& conn, std::string_view command) {
        auto session = conn.OpenSession(SessionAcquire::WaitForFree);
        if (session.has_error()) {
            return session.error();
        }
        return RunCommand(**session, command);
    }
};

TEST_F(SshConnectionTest, RunsCommandsOneAfterAnother) {
    auto [conn, err] = testing::ValueAndError(open(endpointOf(SharedSshd())));
    ASSERT_FALSE(err) << err->Message();
    for (int i = 0; i < 3; ++i) {
        auto [out, runErr] = testing::ValueAndError(run(*conn, "echo hello " + std::to_string(i)));
        ASSERT_FALSE(runErr) << runErr->Message();
        EXPECT_EQ(out, "hello " + std::to_string(i) + "\n");
    }
    EXPECT_EQ(conn->SessionsInUse(), 0);
}

TEST_F(SshConnectionTest, ManyThreadsShareOneConnection) {
    auto opened = testing::ValueAndError(open(endpointOf(SharedSshd())));
    auto& conn = opened.first;  // a named variable: the threads below capture it
    ASSERT_FALSE(opened.second) << opened.second->Message();
    constexpr int kThreads = 30;
    constexpr int kRuns = 20;
    std::atomic<int> failures = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRuns; ++i) {
                std::string want = std::to_string(t) + "-" + std::to_string(i);
                auto [out, runErr] =
                    testing::ValueAndError(run(*conn, "echo " + want + "; echo err >&2"));
                // sshd reads the command's stdout and stderr pipes separately, so one poll
                // pass can see the second write first; either order is what arrived.
                if (runErr || (out != want + "\nerr\n" && out != "err\n" + want + "\n")) {
                    ++failures;
                    ADD_FAILURE() << (runErr ? runErr->Message() : out);
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures, 0);
}

// sshd sends the exit status when the command's process ends, but keeps the channel open
// while another process still holds its output: the output is not complete yet.
TEST_F(SshConnectionTest, ConnectionEndingAfterTheExitStatusFailsTheRun) {
    auto [conn, err] = testing::ValueAndError(open(endpointOf(SharedSshd())));
    ASSERT_FALSE(err) << err->Message();
    auto [session, openErr] =
        testing::ValueAndError(conn->OpenSession(SessionAcquire::WaitForFree));
    ASSERT_FALSE(openErr) << openErr->Message();

    // The connection is closed only once RunCommand polls, i.e. its exec request returned:
    // on a slow machine the exit status can arrive before that return.
    std::atomic<bool> polling{false};
    RunLimits limits;
    limits.Cancelled = [&] {
        polling = true;
        return false;
    };
    std::pair<std::string, std::optional<base::biz::Error>> result;
    std::thread runner([&, s = session] {
        result = testing::ValueAndError(
            RunCommand(*s, "echo part; sleep 5 </dev/null >/dev/null & exit 0", limits));
    });
    while (!(polling && session->ExitStatus()) &&
           !session->WaitClosedFor(std::chrono::milliseconds(50))) {
    }
    auto status = session->ExitStatus();
    bool eofBeforeClose = session->IsEof();
    conn->Close();
    runner.join();

    ASSERT_EQ(status, 0);
    EXPECT_FALSE(eofBeforeClose);
    ASSERT_TRUE(result.second);
    EXPECT_EQ(result.second->Message(),
              "the ssh connection ended before the remote command finished");
    EXPECT_EQ(result.first, "");
}

// A server that allows fewer sessions than the connection thinks (MaxSessions 2 against 3
// places) refuses the third channel: the open waits, fails alone as busy, and the connection
// and the sessions it carries go on; once a session ends, a waiting open gets its channel.
TEST_F(SshConnectionTest, RefusedChannelWaitsAloneAndGetsTheNextFreedSession) {
    SshServer narrow(tests::support::SshdOptions{.MaxSessions = 2});
    SshEndpoint ep = endpointOf(narrow);
    ep.MaxSessions = 3;
    ep.SessionWait = std::chrono::milliseconds(1500);
    auto [conn, err] = testing::ValueAndError(open(ep));
    ASSERT_FALSE(err) << err->Message();
    std::vector<std::shared_ptr<SshSession>> held;
    for (int i = 0; i < 2; ++i) {
        auto [session, openErr] =
            testing::ValueAndError(conn->OpenSession(SessionAcquire::WaitForFree));
        ASSERT_FALSE(openErr) << openErr->Message();
        ASSERT_FALSE(session->RequestExec("cat").has_error());
        held.push_back(session);
    }

    auto refused = conn->OpenSession(SessionAcquire::WaitForFree);
    ASSERT_TRUE(refused.has_error());
    EXPECT_TRUE(refused.error().Is(base::biz::ErrorCode::Exhausted)) << refused.error().Message();
    EXPECT_TRUE(conn->IsOpen());
    EXPECT_EQ(conn->SessionsInUse(), 2);
    for (const auto& session : held) {
        EXPECT_FALSE(session->IsClosed());
        EXPECT_FALSE(session->Write("still here\n").has_error());
    }

    std::pair<std::string, std::optional<base::biz::Error>> waited;
    auto& shared = conn;  // clang 14 cannot capture a structured binding
    std::thread waiter([&] { waited = testing::ValueAndError(run(*shared, "echo next")); });
    ASSERT_FALSE(held[0]->SendEof().has_error());
    EXPECT_TRUE(held[0]->WaitClosedFor(std::chrono::seconds(5)));
    held[0]->Close();
    waiter.join();
    ASSERT_FALSE(waited.second) << waited.second->Message();
    EXPECT_EQ(waited.first, "next\n");

    // Closing a session whose command still runs gives its place back once the server
    // confirmed the close.
    held[1]->Close();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (conn->SessionsInUse() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(conn->SessionsInUse(), 0);
    EXPECT_TRUE(conn->IsOpen());
}

}  // namespace
}  // namespace devops::machine
