// The server's bounds on connections: deadlines for every read and write, the connection
// limit, the memory of request bodies, and threads only for requests being handled.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/starter/web_server.h"
#include "base/utils/blocking_call.h"
#include "tests/support/local_server.h"

namespace base::starter {
namespace {

using namespace std::chrono_literals;
using tests::support::LocalServer;
using tests::support::RawConnection;
using tests::support::RawFetch;
using tests::support::RawRequest;
using Clock = std::chrono::steady_clock;

// POST /echo returns the body it received, so a test can tell from the answer's size that all of
// it arrived. GET /big answers with 64 MiB, more than the socket buffers take while the client
// reads nothing.
std::unique_ptr<webx::Engine> echoRouter() {
    auto engine = std::make_unique<webx::Engine>(webx::RunMode::Release);
    engine->GET("/echo", [](webx::RouterCtx& ctx) { ctx.Resp.body = "ok"; });
    engine->POST("/echo", [](webx::RouterCtx& ctx) { ctx.Resp.body = ctx.Req.body; });
    engine->GET("/big", [](webx::RouterCtx& ctx) { ctx.Resp.body.assign(64 << 20, 'x'); });
    return engine;
}

// Polls cond every few milliseconds for up to ten seconds.
template <class F>
bool eventually(F cond) {
    // The condition is tested before the clock, so one that already holds returns without
    // sleeping. Handlers below wait with this too, which lets them end after ten seconds even if a
    // failed assertion keeps the test from releasing them.
    auto until = Clock::now() + 10s;
    while (!cond()) {
        if (Clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Linux lists one entry per thread in this directory. The server runs inside the test process, so
// its threads are counted together with the test's own.
std::size_t threadsOfThisProcess() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        ++n;
    }
    return n;
}

TEST(WebServerDeadlines, EveryReadAndWriteEnds) {
    config::Http limits;
    limits.HeaderTimeout = 200ms;
    limits.BodyTimeout = 200ms;
    limits.IdleTimeout = 300ms;
    limits.WriteTimeout = 300ms;
    LocalServer server(echoRouter(), limits);
    struct Case {
        std::string_view name, sent;
    };
    // Each case stalls at a different stage: the first lacks the blank line that ends the head,
    // the second declares 10 body bytes but sends 3, the third sends nothing after its request,
    // and the last leaves its answer unread.
    const Case kCases[] = {
        {"head that never ends", "GET /echo HTTP/1.1\r\nHost: t\r\n"},
        {"body that never ends", "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nabc"},
        {"kept alive and idle", "GET /echo HTTP/1.1\r\nHost: t\r\n\r\n"},
        {"answer never read", "GET /big HTTP/1.1\r\nHost: t\r\n\r\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        RawConnection conn(server.Port());
        conn.Send(c.sent);
        // Reading from this connection would drain the buffers and let the write go on, so the
        // server's own connection count shows the close instead.
        if (c.name == "answer never read") {
            // The socket buffers fill and the write stalls until its deadline.
            ASSERT_TRUE(eventually([&] { return server.Server().OpenConnections() == 0; }));
            continue;
        }
        // The answer is taken first, so that what remains to be seen is the close after the idle
        // wait.
        if (c.name == "kept alive and idle") {
            EXPECT_EQ(conn.Read().Body, "ok");
        }
        EXPECT_TRUE(conn.PeerClosed());
    }
}

TEST(WebServerDeadlines, HeaderDeadlineStartsWithTheFirstByte) {
    config::Http limits;
    limits.HeaderTimeout = 100ms;
    LocalServer server(echoRouter(), limits);
    RawConnection conn(server.Port());
    ASSERT_TRUE(eventually([&] { return server.Server().OpenConnections() == 1; }));
    // Idle, a connection waits for the idle deadline (a minute), not the header's.
    std::this_thread::sleep_for(300ms);
    // The pause was three times the 100 ms header deadline, so a deadline counted from the accept
    // would have closed the connection by now.
    EXPECT_EQ(server.Server().OpenConnections(), 1);
    // One byte begins a head that never completes, which starts the header deadline.
    conn.Send("G");
    EXPECT_TRUE(conn.PeerClosed());
}

TEST(WebServerLimits, ConnectionsBeyondTheLimitAreAnswered503) {
    config::Http limits;
    limits.MaxConnections = 3;
    LocalServer server(echoRouter(), limits);
    testing::internal::CaptureStderr();
    // Keeping the connections here occupies all three places. Each gets an answer before the next
    // one opens, so the server has certainly taken it in by then.
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawConnection>(server.Port()));
        held.back()->Send("GET /echo HTTP/1.1\r\nHost: t\r\n\r\n");
        ASSERT_EQ(held.back()->Read().Status, 200);
    }
    for (int i = 0; i < 2; ++i) {
        auto refused = RawFetch(server.Port(), RawRequest("GET", "/echo"));
        EXPECT_EQ(refused.Status, 503);
        EXPECT_EQ(refused.Header("Retry-After"), "1");
        EXPECT_EQ(refused.Header("Connection"), "close");
    }
    std::string log = testing::internal::GetCapturedStderr();
    // One warning for both refusals: the line is rate-limited.
    auto first = log.find("[WARNING]");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("[WARNING]", first + 1), std::string::npos) << log;
    // Closing the client's end frees a place only once the server has noticed, so the count is
    // polled before the next request.
    held.pop_back();
    ASSERT_TRUE(eventually([&] { return server.Server().OpenConnections() < 3; }));
    EXPECT_EQ(RawFetch(server.Port(), RawRequest("GET", "/echo")).Status, 200);
}

TEST(WebServerLimits, BodiesInFlightShareOneMemoryBudget) {
    config::Http limits;
    // The held request declares 80000 bytes and sends 3. Its declared length counts against the
    // budget, which leaves 20000 for others.
    limits.MaxBodyMemory = 100000;
    LocalServer server(echoRouter(), limits);
    RawConnection holding(server.Port());
    holding.Send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 80000\r\n\r\nabc");
    ASSERT_TRUE(eventually([&] { return server.Server().OpenConnections() == 1; }));
    struct Case {
        std::string_view name;
        std::string sent;
    };
    // The chunk size is written in hexadecimal: 7530 is 30000. Without a declared length the
    // server learns the size only as chunks arrive, and the first one already exceeds the 20000
    // left.
    const std::string chunk = std::string(30000, 'y');
    const std::string chunks = "7530\r\n" + chunk + "\r\n7530\r\n" + chunk + "\r\n";
    const Case kCases[] = {
        {"declared length over what is left",
         "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 30000\r\n\r\n"},
        {"chunks that grow over it",
         "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        RawConnection conn(server.Port());
        conn.Send(c.sent);
        auto answer = conn.Read();
        EXPECT_EQ(answer.Status, 503);
        EXPECT_EQ(answer.Header("Retry-After"), "1");
        EXPECT_TRUE(conn.PeerClosed());
    }
    // Once the first body is done, its share is free again.
    holding.Send(std::string(80000 - 3, 'z'));
    // The 3 bytes sent earlier and these 79997 complete the body. The 30000 bytes refused before
    // are then accepted.
    EXPECT_EQ(holding.Read().Body.size(), 80000u);
    auto after = RawFetch(server.Port(), RawRequest("POST", "/echo", "", std::string(30000, 'w')));
    EXPECT_EQ(after.Status, 200);
}

TEST(WebServerThreads, IdleConnectionsHoldNoThread) {
    LocalServer server(echoRouter());
    // One request is served before counting, so threads that start with the first request belong
    // to the baseline.
    RawFetch(server.Port(), RawRequest("GET", "/echo"));
    const std::size_t before = threadsOfThisProcess();
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 200; ++i) {
        idle.push_back(std::make_unique<RawConnection>(server.Port()));
        idle.back()->Send("GET /echo HTTP/1.1\r\nHost: t\r\n\r\n");
        ASSERT_EQ(idle.back()->Read().Body, "ok");
    }
    // A thread per connection would add 200; fewer than 10 leaves room for unrelated ones.
    EXPECT_LT(threadsOfThisProcess(), before + 10);
}

TEST(WebServerThreads, BlockedHandlersLeaveOthersServed) {
    auto engine = echoRouter();
    // Static, so the handler can use them without capturing; atomic, because handlers run on
    // server threads while the test reads and sets them.
    static std::atomic<bool> release = false;
    static std::atomic<int> blocked = 0;
    engine->GET("/block", [](webx::RouterCtx& ctx) {
        ++blocked;
        eventually([] { return release.load(); });
        ctx.Resp.body = "done";
    });
    LocalServer server(std::move(engine));
    // More blocked handlers than the server has I/O threads.
    const int kBlocked = static_cast<int>(std::thread::hardware_concurrency()) + 4;
    std::vector<std::unique_ptr<RawConnection>> blockers;
    for (int i = 0; i < kBlocked; ++i) {
        blockers.push_back(std::make_unique<RawConnection>(server.Port()));
        blockers.back()->Send(RawRequest("GET", "/block"));
    }
    // All handlers must be inside their wait before the next request, or it could be served by a
    // thread that is merely not blocked yet.
    ASSERT_TRUE(eventually([&] { return blocked == kBlocked; }));
    EXPECT_EQ(RawFetch(server.Port(), RawRequest("GET", "/echo")).Body, "ok");
    release = true;
    for (auto& b : blockers) {
        EXPECT_EQ(b->Read().Body, "done");
    }
}

TEST(WebServerThreads, ThreadsStartedForWaitingHandlersGoAwayOnceIdle) {
    auto engine = echoRouter();
    static std::atomic<bool> release = false;
    static std::atomic<int> waiting = 0;
    engine->GET("/wait", [](webx::RouterCtx& ctx) {
        // Declared ahead of the wait and alive until the handler returns, so it spans the whole
        // wait.
        utils::BlockingCall call;  // as a database statement does
        ++waiting;
        eventually([] { return release.load(); });
        ctx.Resp.body = "done";
    });
    LocalServer server(std::move(engine));
    ASSERT_EQ(RawFetch(server.Port(), RawRequest("GET", "/echo")).Body, "ok");
    const std::size_t before = threadsOfThisProcess();
    constexpr int kWaiting = 12;
    std::vector<std::unique_ptr<RawConnection>> waiters;
    for (int i = 0; i < kWaiting; ++i) {
        waiters.push_back(std::make_unique<RawConnection>(server.Port()));
        waiters.back()->Send(RawRequest("GET", "/wait"));
    }
    ASSERT_TRUE(eventually([&] { return waiting == kWaiting; }));
    EXPECT_EQ(RawFetch(server.Port(), RawRequest("GET", "/echo")).Body, "ok");
    // The twelve waiting handlers must each have brought a thread beyond the baseline; otherwise
    // the final check for a return to it would prove nothing.
    EXPECT_GE(threadsOfThisProcess(), before + kWaiting);
    release = true;
    for (auto& w : waiters) {
        EXPECT_EQ(w->Read().Body, "done");
    }
    // Threads end some time after their handlers, so the count is polled until it is back at the
    // baseline or below.
    EXPECT_TRUE(eventually([&] { return threadsOfThisProcess() <= before; }))
        << threadsOfThisProcess() << " threads, " << before << " before";
}

}  // namespace
}  // namespace base::starter
