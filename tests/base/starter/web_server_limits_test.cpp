// The server's bounds on connections: deadlines for every read and write, the connection
// limit, the memory of request bodies, threads only for requests being handled, and the
// bounded pool of workers that handle them.
#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <boost/asio/write.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/starter/connection.h"
#include "base/starter/web_server.h"
#include "tests/support/eventually.h"
#include "tests/support/local_server.h"

namespace base::starter {
namespace {

using tests::support::Eventually;
using namespace std::chrono_literals;
using tests::support::LocalServer;
using tests::support::RawConnection;
using tests::support::RawFetch;
using tests::support::RawRequest;

// Each server under test gets a fresh engine, which the server takes over. Echoing the POST body
// back lets a test prove by size that a long or stalled upload was read whole.
std::unique_ptr<webx::Engine> echoRouter() {
    auto engine = std::make_unique<webx::Engine>(webx::RunMode::Release);
    engine->GET("/echo", [](webx::RouterCtx& ctx) { ctx.Resp.body = "ok"; });
    engine->POST("/echo", [](webx::RouterCtx& ctx) { ctx.Resp.body = ctx.Req.body; });
    // 64 << 20 is 67108864 bytes, far more than socket buffers take, so a client that does not
    // read leaves the server stuck in its write.
    engine->GET("/big", [](webx::RouterCtx& ctx) { ctx.Resp.body.assign(64 << 20, 'x'); });
    return engine;
}

// One request on a fresh connection from a loopback address of its own.
tests::support::RawAnswer fetchFrom(int port, const std::string& from) {
    RawConnection conn(port, from);
    conn.Send(RawRequest("GET", "/echo"));
    return conn.Read();
}

// Linux lists one directory per live thread in /proc/self/task. The count covers the test's own
// threads as well as the server's, so it only means something as a difference between two calls.
std::size_t threadsOfThisProcess() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        ++n;
    }
    return n;
}

// Sets four short deadlines and stalls a connection once in each phase they guard: head, body, the
// pause between requests, and the answer. Each case stops at a point where only the server can end
// the wait.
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
    // The first head lacks its closing blank line. The second request promises 10 body bytes and
    // sends 3. The last two are complete, so what stalls there comes after the request: the next
    // one never arrives, or the answer is not taken.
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
        // Watched from the server's side, because reading on the client would drain the socket
        // buffers and let the write go on.
        if (c.name == "answer never read") {
            // The socket buffers fill and the write stalls until its deadline.
            ASSERT_TRUE(Eventually([&] { return server.Server().OpenConnections() == 0; }));
            continue;
        }
        // The answer has to be taken off the socket first; the close that follows is then the idle
        // deadline's doing.
        if (c.name == "kept alive and idle") {
            EXPECT_EQ(conn.Read().Body, "ok");
        }
        EXPECT_TRUE(conn.PeerClosed());
    }
}

// Tells the header deadline apart from the idle one. The connection stays silent for 300 ms, three
// times HeaderTimeout, and must survive; a single byte then starts the header clock and the close
// follows.
TEST(WebServerDeadlines, HeaderDeadlineStartsWithTheFirstByte) {
    config::Http limits;
    limits.HeaderTimeout = 100ms;
    LocalServer server(echoRouter(), limits);
    RawConnection conn(server.Port());
    // A client's connect can succeed before the server has accepted the connection, so the test
    // waits for the server's own count before it starts timing.
    ASSERT_TRUE(Eventually([&] { return server.Server().OpenConnections() == 1; }));
    // Idle, a connection waits for the idle deadline (a minute), not the header's.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(server.Server().OpenConnections(), 1);
    conn.Send("G");
    EXPECT_TRUE(conn.PeerClosed());
}

// FirstByteTimeout applies only until a connection has made its first request. Waiting for the
// silent connection to be closed also leaves the other one idle for longer than those 100 ms, so
// its second request shows that the short deadline no longer holds for it.
TEST(WebServerDeadlines, NewConnectionsMustBeginSoon) {
    config::Http limits;
    limits.FirstByteTimeout = 100ms;
    LocalServer server(echoRouter(), limits);
    RawConnection talked(server.Port());
    talked.Send("GET /echo HTTP/1.1\r\nHost: t\r\n\r\n");
    ASSERT_EQ(talked.Read().Status, 200);
    RawConnection silent(server.Port());
    EXPECT_TRUE(silent.PeerClosed());
    // One that has made a request waits for the idle deadline (a minute).
    talked.Send("GET /echo HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_EQ(talked.Read().Status, 200);
}

// Fills all ten places, one with a client that has completed a request and nine with clients that
// have not. Newcomers must be served at the expense of the nine, the longest connected first,
// while the client that completed a request keeps its place although it is the oldest of all.
TEST(WebServerLimits, SilentConnectionsMakeRoomForNewClients) {
    config::Http limits;
    limits.MaxConnections = 10;
    LocalServer server(echoRouter(), limits);
    // The capture starts before any connection opens so that it holds every warning. GoogleTest
    // allows one stderr capture at a time, and GetCapturedStderr ends it.
    testing::internal::CaptureStderr();
    RawConnection talked(server.Port(), "127.0.0.2");
    talked.Send("GET /echo HTTP/1.1\r\nHost: t\r\n\r\n");
    ASSERT_EQ(talked.Read().Status, 200);
    // The oldest sends half a head and stops; the others never send a byte.
    std::vector<std::unique_ptr<RawConnection>> silent;
    for (int i = 0; i < 9; ++i) {
        silent.push_back(std::make_unique<RawConnection>(server.Port(), "127.0.0.3"));
        if (i == 0) {
            silent.back()->Send("GET /echo HTTP/1.1\r\n");
            // A head that has only begun already counts as in flight. Waiting for that also fixes
            // the order: the server knows this connection before the other eight are opened, so it
            // is the oldest of the silent ones.
            ASSERT_TRUE(Eventually([&] { return server.Server().InFlight() == 1; }));
        }
    }
    // One that talked and nine that did not make 10, the limit. Without this wait the first
    // newcomer could arrive while a place was still free.
    ASSERT_TRUE(Eventually([&] { return server.Server().OpenConnections() == 10; }));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        RawConnection newcomer(server.Port(), "127.0.0.4");
        newcomer.Send(RawRequest("GET", "/echo"));
        EXPECT_EQ(newcomer.Read().Status, 200);
        // Turn i looks at silent[i], so the half-sent head goes first and the connections that
        // sent nothing follow in the order they were opened.
        EXPECT_TRUE(silent[static_cast<std::size_t>(i)]->PeerClosed());
    }
    talked.Send("GET /echo HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_EQ(talked.Read().Status, 200);
    // The text searched for begins after the number of open connections, so the test does not
    // depend on that number.
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "connections open, 1 that had sent no complete request closed for new ones"),
              std::string::npos);
}

// One address may hold three connections; the fourth is answered 503 while other addresses are
// still served. The address in the server's third argument is a trusted proxy, which the cap does
// not apply to.
TEST(WebServerLimits, ConnectionsPerAddressAreCapped) {
    config::Http limits;
    limits.MaxConnectionsPerAddress = 3;
    LocalServer server(echoRouter(), limits, {"127.0.0.9"});
    testing::internal::CaptureStderr();
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawConnection>(server.Port(), "127.0.0.2"));
    }
    // All three must be counted by the server before the fourth is tried, or the refusal would
    // depend on timing.
    ASSERT_TRUE(Eventually([&] { return server.Server().OpenConnections() == 3; }));
    auto refused = fetchFrom(server.Port(), "127.0.0.2");
    EXPECT_EQ(refused.Status, 503);
    EXPECT_EQ(refused.Header("Retry-After"), "1");
    // Same server, same moment, another address: a 200 here shows that the refusal came from the
    // count per address and not from a full server.
    EXPECT_EQ(fetchFrom(server.Port(), "127.0.0.3").Status, 200);
    // A trusted proxy speaks for many clients.
    std::vector<std::unique_ptr<RawConnection>> proxied;
    // Five connections stay open at once, two more than the cap, and each is answered.
    for (int i = 0; i < 5; ++i) {
        proxied.push_back(std::make_unique<RawConnection>(server.Port(), "127.0.0.9"));
        proxied.back()->Send("GET /echo HTTP/1.1\r\nHost: t\r\n\r\n");
        EXPECT_EQ(proxied.back()->Read().Status, 200);
    }
    // A closed connection frees its place.
    held.pop_back();
    // The server learns of the close a little later, so early attempts may still get 503; the
    // whole fetch is repeated until one gets through.
    EXPECT_TRUE(Eventually([&] { return fetchFrom(server.Port(), "127.0.0.2").Status == 200; }));
    // The warning says 3 and not 4: the refused connection is not counted as open.
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "connection limit per address reached: 127.0.0.2 has 3 connections open"),
              std::string::npos);
}

// Here each held connection has completed a request, so none can be closed to make room as silent
// ones are. The server has to turn the newcomer away, with a 503 and a hint to retry.
TEST(WebServerLimits, ConnectionsBeyondTheLimitAreAnswered503) {
    config::Http limits;
    limits.MaxConnections = 3;
    LocalServer server(echoRouter(), limits);
    testing::internal::CaptureStderr();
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
    // The search resumes one character after the first warning, so any hit would be a second one.
    EXPECT_EQ(log.find("[WARNING]", first + 1), std::string::npos) << log;
    held.pop_back();
    // The place is free only when the server has noticed the close; a fetch sent earlier could
    // still be refused.
    ASSERT_TRUE(Eventually([&] { return server.Server().OpenConnections() < 3; }));
    EXPECT_EQ(RawFetch(server.Port(), RawRequest("GET", "/echo")).Status, 200);
}

// The budget is 4 MiB for all bodies together. Four addresses hold about 3 MiB of it, and a fifth
// then sends a body that would fit on its own but not beside them. Both ways of framing a body, by
// length and in chunks, have to meet the same limit.
TEST(WebServerLimits, BodiesInFlightShareOneMemoryBudget) {
    config::Http limits;
    limits.MaxBodyMemory = 4 << 20;
    LocalServer server(echoRouter(), limits);
    // Four clients hold most of it with bodies that have not ended.
    std::vector<std::unique_ptr<RawConnection>> holding;
    for (int i = 0; i < 4; ++i) {
        holding.push_back(
            std::make_unique<RawConnection>(server.Port(), "127.0.0." + std::to_string(i + 2)));
        holding.back()->Send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 819200\r\n\r\n" +
                             std::string(780 * 1024, 'a'));
    }
    // 4 * 780 * 1024 is 3194880 bytes. The cases below mean something only when all of them have
    // arrived and are charged.
    ASSERT_TRUE(Eventually([&] { return server.Server().BodyMemory() >= 4 * 780 * 1024; }));
    struct Case {
        std::string_view name;
        std::string sent;
    };
    const std::string chunk = std::string(480000, 'y');
    // Chunk sizes are hexadecimal: 75300 is 7 * 65536 + 5 * 4096 + 3 * 256 = 480000, the length of
    // chunk. The closing 0 chunk is left out, so the refusal has to come while the body is still
    // growing.
    const std::string chunks = "75300\r\n" + chunk + "\r\n75300\r\n" + chunk + "\r\n";
    const Case kCases[] = {
        {"a body that grows over what is left",
         "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 960000\r\n\r\n" + chunk + chunk},
        {"chunks that grow over it",
         "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // This address holds nothing else, and 960000 bytes are less than its 1 MiB share, so a
        // 503 can only come from the total.
        RawConnection conn(server.Port(), "127.0.0.7");
        conn.Send(c.sent);
        auto answer = conn.Read();
        EXPECT_EQ(answer.Status, 503);
        EXPECT_EQ(answer.Header("Retry-After"), "1");
        EXPECT_TRUE(conn.PeerClosed());
    }
    // Once a body is done, its share is free again.
    holding.front()->Send(std::string(20 * 1024, 'z'));
    // 780 KiB sent before and 20 KiB now make the promised 819200 bytes. The held body was not
    // harmed by the refusals around it.
    EXPECT_EQ(holding.front()->Read().Body.size(), 819200u);
    // The same 960000 bytes that were refused above now fit, because the finished body gave its
    // memory back.
    auto after = RawFetch(server.Port(), RawRequest("POST", "/echo", "", chunk + chunk));
    EXPECT_EQ(after.Status, 200);
}

// Eight bodies of 8388608 announced bytes add up to 67108864, the whole budget of 64 MiB, yet only
// 8000 bytes arrive. If the announced length were charged, nobody else could send a body; the two
// requests that follow show that only received bytes count.
TEST(WebServerLimits, StalledBodiesHoldOnlyTheBytesThatArrived) {
    LocalServer server(echoRouter());  // 8 MiB bodies, 64 MiB for all of them
    std::vector<std::unique_ptr<RawConnection>> stalled;
    for (int i = 0; i < 8; ++i) {
        stalled.push_back(std::make_unique<RawConnection>(server.Port()));
        stalled.back()->Send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 8388608\r\n\r\n" +
                             std::string(1000, 'a'));
    }
    // Eight requests in flight means that the server has begun to read all eight heads and has
    // finished none of the requests.
    ASSERT_TRUE(Eventually([&] { return server.Server().InFlight() == 8; }));
    const std::string login = R"({"username":"demo","password":"secret"})";
    auto small = RawFetch(server.Port(), RawRequest("POST", "/echo", "", login));
    EXPECT_EQ(small.Status, 200);
    EXPECT_EQ(small.Body, login);
    const std::string large(4 << 20, 'b');
    EXPECT_EQ(RawFetch(server.Port(), RawRequest("POST", "/echo", "", large)).Body.size(),
              large.size());
    // A stalled body that goes on is still read whole.
    stalled.front()->Send(std::string(8388608 - 1000, 'c'));
    // 1000 bytes and 8387608 more give exactly 8 MiB, so a body as long as the limit is still
    // accepted.
    EXPECT_EQ(stalled.front()->Read().Body.size(), 8388608u);
}

// With a budget of 4 MiB one address may hold 1 MiB. The same 600 KiB body is refused to the
// address that already holds some and accepted from another, so the refusal depends on who sends
// it and not on the total.
TEST(WebServerLimits, OneAddressHoldsAtMostAQuarterOfTheBodyMemory) {
    config::Http limits;
    limits.MaxBodyMemory = 4 << 20;
    LocalServer server(echoRouter(), limits, {"127.0.0.9"});
    const std::string chunk(512 * 1024, 'h');
    // 127.0.0.2 holds most of its megabyte with a body that has not ended.
    RawConnection holding(server.Port(), "127.0.0.2");
    // Announces 2 MiB but sends 400 KiB and stops, which keeps the memory charged to this address
    // during all the cases.
    holding.Send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 2097152\r\n\r\n" +
                 chunk.substr(0, 400 * 1024));
    ASSERT_TRUE(Eventually([&] { return server.Server().BodyMemory() >= 400 * 1024; }));
    const std::string body(600 * 1024, 'x');
    struct Case {
        std::string_view name, from;
        std::string body;
        int want;
    };
    // The small body shows that the address is not locked out, only bounded: 409600 + 60000 bytes
    // stay under 1048576. The proxy sends 3 * 512 KiB = 1572864 bytes, more than a quarter, and
    // passes because the share per address does not bind it.
    const Case kCases[] = {
        {"same address, over its quarter", "127.0.0.2", body, 503},
        {"same address, a small body", "127.0.0.2", std::string(60000, 's'), 200},
        {"another address", "127.0.0.3", body, 200},
        {"a trusted proxy, for many clients", "127.0.0.9", chunk + chunk + chunk, 200},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        RawConnection conn(server.Port(), std::string(c.from));
        conn.Send(RawRequest("POST", "/echo", "", c.body));
        auto answer = conn.Read();
        EXPECT_EQ(answer.Status, c.want);
        if (c.want == 200) {
            EXPECT_EQ(answer.Body.size(), c.body.size());
        } else {
            EXPECT_EQ(answer.Header("Retry-After"), "1");
        }
    }
}

// The limit is 256 KiB, 262144 bytes. The middle case has 261944 query digits and 16 characters of
// path and parameter name, which leaves 184 bytes for the rest of the head. In the last case the
// digits alone use up the limit, so the answer is 431.
TEST(WebServerLimits, LongRequestHeadsUpTo256KiB) {
    LocalServer server(echoRouter());
    struct Case {
        std::string_view name;
        std::size_t queryBytes;
        int want;
    };
    const Case kCases[] = {
        {"a query with a long IN list", 14000, 200},
        {"just under the limit", 256 * 1024 - 200, 200},
        {"over the limit", 256 * 1024, 431},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string target = "/echo?selectSql=" + std::string(c.queryBytes, '1');
        EXPECT_EQ(RawFetch(server.Port(), RawRequest("GET", target)).Status, c.want);
    }
}

// Heads are charged to the same budget as bodies, with the same quarter per address, here 512 KiB
// of 2 MiB. Otherwise unfinished heads could take memory that no limit counts.
TEST(WebServerLimits, LongHeadsShareTheBodyMemory) {
    config::Http limits;
    limits.MaxBodyMemory = 2 << 20;
    LocalServer server(echoRouter(), limits);
    // Stops before the blank line that ends a head, so the server keeps what it has read and waits
    // for more. At about 200 KiB it is under the 256 KiB limit, and a refusal cannot be a 431.
    const std::string longHead =
        "GET /echo?q=" + std::string(200 * 1024, 'q') + " HTTP/1.1\r\nHost: t\r\n";
    RawConnection holding(server.Port(), "127.0.0.2");
    holding.Send(longHead);
    ASSERT_TRUE(Eventually([&] { return server.Server().BodyMemory() >= 200 * 1024; }));
    struct Case {
        std::string_view name, from;
        int want;
    };
    const Case kCases[] = {
        {"same address, over its quarter", "127.0.0.2", 503},
        {"another address", "127.0.0.3", 200},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        RawConnection conn(server.Port(), std::string(c.from));
        conn.Send(longHead + "Connection: close\r\n\r\n");
        EXPECT_EQ(conn.Read().Status, c.want);
    }
    // The blank line completes the held head. It is still served, so refusing a later request
    // leaves the earlier one intact.
    holding.Send("\r\n");
    EXPECT_EQ(holding.Read().Status, 200);
}

TEST(WebServerThreads, IdleConnectionsHoldNoThread) {
    LocalServer server(echoRouter());
    // One request goes through first, so that threads the server starts for it are already in the
    // count taken next.
    RawFetch(server.Port(), RawRequest("GET", "/echo"));
    const std::size_t before = threadsOfThisProcess();
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 200; ++i) {
        idle.push_back(std::make_unique<RawConnection>(server.Port()));
        idle.back()->Send("GET /echo HTTP/1.1\r\nHost: t\r\n\r\n");
        ASSERT_EQ(idle.back()->Read().Body, "ok");
    }
    // A thread per connection would add about 200; the margin of 10 allows for a few that come and
    // go for other reasons.
    EXPECT_LT(threadsOfThisProcess(), before + 10);
}

// Handlers that block must not take the threads that read and write for other connections. All of
// them are held at once, and an ordinary request still has to be answered.
TEST(WebServerThreads, BlockedHandlersLeaveOthersServed) {
    auto engine = echoRouter();
    // Static, so that the handler can use both flags without capturing anything.
    static std::atomic<bool> release = false;
    static std::atomic<int> blocked = 0;
    engine->GET("/block", [](webx::RouterCtx& ctx) {
        ++blocked;
        Eventually([] { return release.load(); });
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
    ASSERT_TRUE(Eventually([&] { return blocked == kBlocked; }));
    EXPECT_EQ(RawFetch(server.Port(), RawRequest("GET", "/echo")).Body, "ok");
    release = true;
    for (auto& b : blockers) {
        EXPECT_EQ(b->Read().Body, "done");
    }
}

// Names of this process's threads that start with prefix.
std::size_t threadsNamed(std::string_view prefix) {
    // Linux keeps a thread's name in its comm file, cut to 15 characters. If a thread ends between
    // the listing and the open, the read fails and the name stays empty, which matches no prefix
    // that has characters in it.
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(e.path() / "comm");
        std::string name;
        std::getline(comm, name);
        n += name.starts_with(prefix) ? 1 : 0;
    }
    return n;
}

// A route that waits until the test lets it go, counting the handlers waiting.
struct Gate {
    std::atomic<bool> open = false;
    std::atomic<int> inside = 0;

    // The count goes up before the wait and down after it, so while the gate is closed inside is
    // the number of handlers held here at this moment.
    void Pass() {
        ++inside;
        Eventually([this] { return open.load(); });
        --inside;
    }
};

// Two workers and two queue places admit four requests. The fifth is refused at once with a 503,
// even though its own route would not block.
TEST(WebServerWorkers, RequestsBeyondTheQueueAreRefusedAsAFullServerRefuses) {
    auto engine = echoRouter();
    static Gate gate;
    static std::atomic<int> onWorkers;
    // Statics outlive the test, so both are set again in case it runs more than once in a process.
    gate.open = false;
    onWorkers = 0;
    engine->GET("/wait", [](webx::RouterCtx& ctx) {
        // 16 bytes is the longest thread name Linux has, with its closing null. The name is
        // checked before the gate, so onWorkers is settled once both handlers are inside.
        std::array<char, 16> name{};
        pthread_getname_np(pthread_self(), name.data(), name.size());
        onWorkers += std::string_view(name.data()).starts_with("worker-") ? 1 : 0;
        gate.Pass();
        ctx.Resp.body = "done";
    });
    WorkerLimits workers;
    workers.Threads = 2;
    workers.Queue = 2;
    LocalServer server(std::move(engine), {}, {}, workers);
    std::vector<std::unique_ptr<RawConnection>> admitted;
    for (int i = 0; i < 4; ++i) {
        admitted.push_back(std::make_unique<RawConnection>(server.Port()));
        admitted.back()->Send(RawRequest("GET", "/wait"));
    }
    // Two handlers run, two requests wait for a worker: the loops still read every request.
    ASSERT_TRUE(Eventually([&] { return gate.inside == 2; }));
    ASSERT_TRUE(Eventually([&] { return server.Server().WaitingForWorkers() == 2; }));
    EXPECT_EQ(onWorkers, 2);
    RawConnection refused(server.Port());
    refused.Send(RawRequest("GET", "/echo"));
    // Compared byte for byte, so a header added, dropped or moved fails the test. The body has 3 +
    // 1 + 7 + 1 + 11 = 23 characters, as Content-Length says.
    EXPECT_EQ(refused.ReadToEnd(),
              "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Connection: close\r\nRetry-After: 1\r\nContent-Length: 23\r\n\r\n"
              "503 Service Unavailable");
    // The two running handlers finish and free their workers; the two queued requests then run and
    // find the gate open.
    gate.open = true;
    for (auto& a : admitted) {
        EXPECT_EQ(a->Read().Body, "done");
    }
    EXPECT_EQ(RawFetch(server.Port(), RawRequest("GET", "/echo")).Body, "ok");
    // Still two after six requests: a full queue leads to refusals and not to more threads.
    EXPECT_EQ(threadsNamed("worker-"), 2U);
}

// One worker and one queue place would hold two requests, yet four takeovers block at once and a
// plain request is still answered. Each takeover ends up on a thread named held-, and the worker
// is free for others.
TEST(WebServerWorkers, TakeoversNeitherCountAgainstTheQueueNorStarveOtherRequests) {
    auto engine = echoRouter();
    static Gate gate;
    gate.open = false;
    engine->GET("/takeover", [](webx::RouterCtx& ctx) {
        // Set before the wait, so that the server can see the takeover while the handler is still
        // blocked.
        ctx.Hijacked = true;
        gate.Pass();  // as a terminal session holds its worker
        boost::asio::write(ctx.Conn->Socket, boost::asio::buffer(std::string_view("RAW")));
        ctx.Conn->Socket.close();
    });
    WorkerLimits workers;
    workers.Threads = 1;
    workers.Queue = 1;
    LocalServer server(std::move(engine), {}, {}, workers);
    // More sessions than workers and queue places together.
    constexpr int kSessions = 4;
    std::vector<std::unique_ptr<RawConnection>> sessions;
    for (int i = 0; i < kSessions; ++i) {
        sessions.push_back(std::make_unique<RawConnection>(server.Port()));
        sessions.back()->Send(RawRequest("GET", "/takeover"));
        // The next session is sent only when this one is inside its handler, so two of them never
        // compete for the single queue place.
        ASSERT_TRUE(Eventually([&] { return gate.inside == i + 1; }));
    }
    EXPECT_EQ(RawFetch(server.Port(), RawRequest("GET", "/echo")).Body, "ok");
    EXPECT_EQ(threadsNamed("held-"), static_cast<std::size_t>(kSessions));
    gate.open = true;
    for (auto& s : sessions) {
        EXPECT_EQ(s->ReadToEnd(), "RAW");
    }
    // The held threads go once their sessions ended; the pool keeps its size.
    EXPECT_TRUE(Eventually([] { return threadsNamed("held-") == 0; }));
    EXPECT_EQ(threadsNamed("worker-"), 1U);
}

}  // namespace
}  // namespace base::starter
