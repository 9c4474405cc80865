/*
 * Runs shell commands through sessions of a single SshConnection to the shared test sshd, first in
 * sequence and then from many threads at once. Each command gets a session of its own through the
 * fixture's helper, and its output is compared with the exact text expected. The tests thereby
 * check that sessions are given back and that parallel commands do not receive each other's
 * output.
 */
#include "devops/machine/ssh_connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "devops/machine/run_command.h"
#include "devops/machine/ssh_session.h"
#include "support/ssh_server.h"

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

class SshConnectionTest : public testing::Test {
  protected:
    void SetUp() override {
        if (auto why = tests::support::SshdSkipReason()) {
            GTEST_SKIP() << *why;
        }
    }

    // A failed open is returned as the error with empty output, so callers have a single error to
    // check. The local session handle is dropped on return.
    std::pair<std::string, base::biz::MaybeError> run(SshConnection& conn,
                                                      std::string_view command) {
        auto [session, err] = conn.OpenSession(SessionAcquire::WaitForFree);
        if (err) {
            return {{}, err};
        }
        return RunCommand(*session, command);
    }
};

TEST_F(SshConnectionTest, RunsCommandsOneAfterAnother) {
    auto [conn, err] = SshConnection::Open(endpointOf(SharedSshd()));
    ASSERT_FALSE(err) << err->Message();
    for (int i = 0; i < 3; ++i) {
        auto [out, runErr] = run(*conn, "echo hello " + std::to_string(i));
        ASSERT_FALSE(runErr) << runErr->Message();
        EXPECT_EQ(out, "hello " + std::to_string(i) + "\n");
    }
    // Each finished run must have given its place back.
    EXPECT_EQ(conn->SessionsInUse(), 0);
}

TEST_F(SshConnectionTest, ManyThreadsShareOneConnection) {
    auto [conn, err] = SshConnection::Open(endpointOf(SharedSshd()));
    ASSERT_FALSE(err) << err->Message();
    constexpr int kThreads = 30;
    constexpr int kRuns = 20;
    std::atomic<int> failures = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRuns; ++i) {
                // The text is unique to each thread and run, for example "3-7" for run 7 of thread
                // 3, so output delivered to the wrong session is noticed.
                std::string want = std::to_string(t) + "-" + std::to_string(i);
                auto [out, runErr] = run(*conn, "echo " + want + "; echo err >&2");
                if (runErr || out != want + "\nerr\n") {
                    ++failures;
                    ADD_FAILURE() << (runErr ? runErr->Message() : out);
                }
            }
        });
    }
    // The threads use the connection and the counter by reference, so they must end before the
    // check and before those locals go away.
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace devops::machine
