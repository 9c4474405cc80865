/*
 * Checks what the web server sends over the wire: it speaks raw HTTP to a server on the loopback
 * interface and compares statuses, headers, bodies and closes. Most tests share one server,
 * started once for the suite with a small set of routes, so each of them has to leave it able to
 * serve the next. The route that watches for a departed client reports through static flags, which
 * its test polls from another thread. The tests about stopping and about a port already in use
 * build servers of their own, since they would disturb the shared one.
 */
#include "base/starter/web_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/write.hpp>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/biz/biz_error.h"
#include "base/ctx/pipeline.h"
#include "base/ctx/req_ctx.h"
#include "base/starter/connection.h"
#include "tests/support/local_server.h"

namespace base::starter {
namespace {

// No permission check and no log: these routes test the server, not the pipeline.
const ctx::Pipeline kNoSteps;

using tests::support::RawConnection;
using tests::support::RawFetch;
using tests::support::RawRequest;
using tests::support::ReadMode;

// Everything here is static because the server is started once and used by every test of the
// fixture. A test gets its isolation from opening its own connections, not from a new server.
class WebServerTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto engine = std::make_unique<webx::Engine>(webx::RunMode::Release);
        engine->GET("/echo", [](webx::RouterCtx& ctx) {
            ctx.Resp.SetHeader("Content-Type", "text/plain; charset=utf-8");
            // Method, path and query come back in one string, so a single comparison shows how the
            // server took the request line apart.
            ctx.Resp.body = ctx.Req.method + " " + ctx.Req.path + " ? " + ctx.Req.rawQuery;
        });
        engine->POST("/echo", [](webx::RouterCtx& ctx) { ctx.Resp.body = ctx.Req.body; });
        engine->GET("/empty", [](webx::RouterCtx&) {});
        // The request pipeline's path for an unbindable body: the status is committed, then
        // the chain writes the error envelope.
        engine->POST("/bind", [](webx::RouterCtx& g) {
            ctx::NewReqCtxWithRouter(g, kNoSteps).WithNeedToken(false).Handle([](ctx::ReqCtx& rc) {
                rc.Router->AbortWithStatus(400);
                throw biz::NewBizErr("EOF");
            });
        });
        engine->GET("/fail", [](webx::RouterCtx&) { throw std::runtime_error("boom"); });
        engine->GET("/inject", [](webx::RouterCtx& ctx) {
            // Sent as it stands, the line break would end X-Bad and make Set-Cookie a header of
            // its own. The second header shows whether the rest of the answer survives.
            ctx.Resp.SetHeader("X-Bad", "a\r\nSet-Cookie: x=1");
            ctx.Resp.SetHeader("X-Good", "ok");
        });
        engine->GET("/takeover", [](webx::RouterCtx& ctx) {
            // Tells the server that the handler answers by itself on the socket. Closing the
            // socket afterwards is the handler's job too, and it is what ends the client's read.
            ctx.Hijacked = true;
            boost::asio::write(ctx.Conn->Socket, boost::asio::buffer(std::string_view("RAW")));
            ctx.Conn->Socket.close();
        });
        engine->GET("/peer", [](webx::RouterCtx& ctx) {
            // The order matters: the result is stored before the flag that announces it, so a test
            // that sees peerStarted set reads a valid peerAtStart. peerSeenGone and peerDone
            // follow the same rule below.
            peerAtStart = ctx.PeerGone();
            peerStarted = true;
            // The wait is bounded, so the handler returns even if the departure is never noticed.
            // Its 5 seconds are shorter than the 10 the test waits for peerDone, which lets that
            // failure show up as a false peerSeenGone and not as a timeout.
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!ctx.PeerGone() && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            peerSeenGone = ctx.PeerGone();
            peerDone = true;
        });
        // Owned through a plain pointer and deleted in TearDownTestSuite, so the server and its
        // threads end with the suite and not during the destruction of statics.
        server_ = new tests::support::LocalServer(std::move(engine));
    }
    static void TearDownTestSuite() { delete server_; }
    static int port() { return server_->Port(); }

    static inline tests::support::LocalServer* server_ = nullptr;
    static inline std::atomic<bool> peerStarted = false, peerAtStart = false, peerDone = false,
                                    peerSeenGone = false;
};

// Reuses one connection for five requests: two in turn, two sent together, and a last one that
// asks for the close. Any byte left over from one answer, or lost between two requests, would
// upset the next read.
TEST_F(WebServerTest, KeepsTheConnectionForRequestsOneAfterAnother) {
    RawConnection conn(port());
    conn.Send("GET /echo?a=1 HTTP/1.1\r\nHost: t\r\n\r\n");
    auto first = conn.Read();
    conn.Send("GET /echo?b=2 HTTP/1.1\r\nHost: t\r\n\r\n");
    auto second = conn.Read();
    EXPECT_EQ(first.Body, "GET /echo ? a=1");
    EXPECT_EQ(second.Body, "GET /echo ? b=2");
    // Two requests sent at once are answered in order.
    conn.Send("GET /echo?c HTTP/1.1\r\nHost: t\r\n\r\nGET /echo?d HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_EQ(conn.Read().Body, "GET /echo ? c");
    EXPECT_EQ(conn.Read().Body, "GET /echo ? d");
    conn.Send("GET /echo HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(conn.Read().Header("Connection"), "close");
    EXPECT_TRUE(conn.PeerClosed());
}

// HTTP/1.0 closes by default, the opposite of 1.1, so the request needs no Connection header to be
// the last one.
TEST_F(WebServerTest, Http10ClosesUnlessKeptAlive) {
    RawConnection conn(port());
    conn.Send("GET /echo HTTP/1.0\r\n\r\n");
    EXPECT_EQ(conn.Read().Status, 200);
    EXPECT_TRUE(conn.PeerClosed());
}

TEST_F(WebServerTest, DecodesThePathAndKeepsTheRawQuery) {
    // %63 is the letter c, so the route /echo is found only if the path is decoded before routing.
    // The query keeps its %20 and + for the handler to decode.
    auto answer = RawFetch(port(), RawRequest("GET", "/e%63ho?q=a%20b+c"));
    EXPECT_EQ(answer.Body, "GET /echo ? q=a%20b+c");
}

// On a connection that stays open the client finds the end of an answer by its length. An answer
// without a body therefore needs Content-Length: 0, or the client would go on waiting.
TEST_F(WebServerTest, FramesEveryAnswer) {
    auto empty = RawFetch(port(), RawRequest("GET", "/empty"));
    EXPECT_EQ(empty.Status, 200);
    EXPECT_EQ(empty.Header("Content-Length"), "0");
    EXPECT_TRUE(empty.Header("Date"));
    auto posted = RawFetch(port(), RawRequest("POST", "/echo", "", "{\"a\":1}"));
    EXPECT_EQ(posted.Body, "{\"a\":1}");
    // A body without a content type of its own is announced as text.
    EXPECT_EQ(posted.Header("Content-Type"), "text/plain; charset=utf-8");
}

// The body is JSON but is announced as text: the handler's abort had already fixed the status and
// headers when the error envelope was written.
TEST_F(WebServerTest, CommittedStatusKeepsItsHeadersAndTheBodyIsSentAsText) {
    auto answer = RawFetch(port(), RawRequest("POST", "/bind"));
    EXPECT_EQ(answer.Status, 400);
    EXPECT_EQ(answer.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(answer.Body, R"({"code":400,"msg":"EOF","data":null})");
}

TEST_F(WebServerTest, AnswersUnreadableRequestsAndCloses) {
    struct Case {
        std::string_view name;
        std::string request;
        int status;
    };
    // 9000000 is over the 8388608 bytes a body may have, and the 413 comes from the announced
    // length alone, as no body byte is sent. The long header is 300000 bytes against 262144 for a
    // whole head.
    const Case kCases[] = {
        {"garbage", "NOT HTTP AT ALL\r\n\r\n", 400},
        {"body over the limit", "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 9000000\r\n\r\n",
         413},
        {"header over the limit",
         "GET /echo HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(300000, 'a') + "\r\n\r\n", 431},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        RawConnection conn(port());
        conn.Send(c.request);
        EXPECT_EQ(conn.Read().Status, c.status);
        EXPECT_TRUE(conn.PeerClosed());
    }
}

TEST_F(WebServerTest, RefusesBodiesWhoseLengthCannotBeTrusted) {
    // A body framed by anything but one final "chunked" could be read as the next request.
    struct Case {
        std::string_view name, head;
        int status;
    };
    // Each entry starts at the protocol version, since the loop puts the request line's start
    // before it. The answer is 400 where the length of the body cannot be known for certain. It is
    // 501 for "gzip, chunked", where the framing is clear but the server cannot undo the inner
    // coding.
    constexpr Case kCases[] = {
        {"unknown coding alone", "HTTP/1.1\r\nTransfer-Encoding: gzip", 400},
        {"chunked not last", "HTTP/1.1\r\nTransfer-Encoding: chunked, identity", 400},
        {"a name that only contains chunked", "HTTP/1.1\r\nTransfer-Encoding: xchunked", 400},
        {"chunked twice", "HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked",
         400},
        {"chunked split over two fields",
         "HTTP/1.1\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: identity", 400},
        {"with a length as well", "HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked",
         400},
        {"HTTP/1.0 has no transfer codings", "HTTP/1.0\r\nTransfer-Encoding: chunked", 400},
        {"empty coding", "HTTP/1.1\r\nTransfer-Encoding: ", 400},
        {"chunked after a coding the server cannot undo",
         "HTTP/1.1\r\nTransfer-Encoding: gzip, chunked", 501},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        RawConnection conn(port());
        // After the head comes an empty chunked body and then a complete GET. A server that
        // guessed at the framing and kept the connection would answer that GET as a second
        // request.
        conn.Send("POST /echo " + std::string(c.head) +
                  "\r\nHost: t\r\n\r\n0\r\n\r\nGET /echo?smuggled HTTP/1.1\r\nHost: t\r\n\r\n");
        auto answer = conn.Read();
        EXPECT_EQ(answer.Status, c.status);
        EXPECT_EQ(answer.Header("Connection"), "close");
        // The bytes after the head are never served as a request of their own.
        EXPECT_EQ(conn.ReadToEnd(), "");
    }
}

TEST_F(WebServerTest, ReadsChunkedBodies) {
    // The name of a coding ignores case, and blanks around a header value do not belong to it. The
    // colon below has no space after it, so the first two spellings also cover a value that
    // follows directly.
    for (std::string_view coding : {"chunked", "Chunked", " chunked "}) {
        SCOPED_TRACE(coding);
        RawConnection conn(port());
        // Two chunks of 3 and 2 bytes and the closing 0 chunk; the handler must see the five bytes
        // joined, without the sizes and line breaks.
        conn.Send("POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding:" + std::string(coding) +
                  "\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
        EXPECT_EQ(conn.Read().Body, "abcde");
    }
}

TEST_F(WebServerTest, AnswersExpectContinueBeforeTheBody) {
    RawConnection conn(port());
    conn.Send(
        "POST /echo HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
    // The client holds the body back until it has this interim answer. A server that waited for
    // the body first would leave both sides waiting for each other.
    EXPECT_EQ(conn.Read().Status, 100);
    conn.Send("hello");
    EXPECT_EQ(conn.Read().Body, "hello");
}

// An exception that leaves a handler must end only its own request: the client gets a 500 and a
// close, the message goes to stderr, and a new connection is served as before.
TEST_F(WebServerTest, FailingHandlerAnswers500AndTheServerGoesOn) {
    testing::internal::CaptureStderr();
    RawConnection conn(port());
    conn.Send("GET /fail HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_EQ(conn.Read().Status, 500);
    EXPECT_TRUE(conn.PeerClosed());
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("boom"), std::string::npos) << log;
    EXPECT_EQ(RawFetch(port(), RawRequest("GET", "/echo")).Status, 200);
}

TEST_F(WebServerTest, DropsHeaderValuesThatWouldSplitTheAnswer) {
    auto answer = RawFetch(port(), RawRequest("GET", "/inject"));
    // The whole header is dropped, not cut at the line break, so neither the harmless first part
    // nor the injected line reaches the client.
    EXPECT_FALSE(answer.Header("X-Bad"));
    EXPECT_FALSE(answer.Header("Set-Cookie"));
    EXPECT_EQ(answer.Header("X-Good"), "ok");
}

TEST_F(WebServerTest, HijackingHandlerOwnsTheConnection) {
    RawConnection conn(port());
    conn.Send("GET /takeover HTTP/1.1\r\nHost: t\r\n\r\n");
    // The bytes the handler wrote, and no HTTP answer from the server before or after them.
    EXPECT_EQ(conn.ReadToEnd(), "RAW");
}

TEST_F(WebServerTest, HandlerLearnsThatTheClientLeft) {
    // Polls instead of blocking and gives up after 10 seconds, so a flag that is never set fails
    // the test and does not hang it.
    auto waitFor = [](const std::atomic<bool>& flag) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!flag && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return flag.load();
    };
    {
        // The inner block is the length of the client's stay: leaving it destroys the connection,
        // and that is the departure the handler has to notice.
        RawConnection conn(port());
        // A pipelined second request waiting to be read is no sign of a client gone.
        conn.Send("GET /peer HTTP/1.1\r\nHost: t\r\n\r\nGET /empty HTTP/1.1\r\nHost: t\r\n\r\n");
        ASSERT_TRUE(waitFor(peerStarted));
        EXPECT_FALSE(peerAtStart);
        // While the client is still connected the handler must keep waiting; being done here would
        // mean that it took the waiting bytes for a departure.
        EXPECT_FALSE(peerDone);
    }
    ASSERT_TRUE(waitFor(peerDone));
    EXPECT_TRUE(peerSeenGone);
}

// Follows a shutdown step by step with one connection idle and one request running. Accepting
// stops, a short drain runs out, the request finishes, a second drain succeeds, and the port then
// refuses connections.
TEST(WebServer, StopAcceptingLetsTheRequestInFlightFinishWhileIdleConnectionsDoNotCount) {
    webx::Engine engine(webx::RunMode::Release);
    // Declared before the server, so they are destroyed after it; the /slow handler refers to both
    // from a server thread.
    std::atomic<bool> entered = false, release = false;
    engine.GET("/quick", [](webx::RouterCtx& ctx) { ctx.Resp.body = "quick"; });
    engine.GET("/slow", [&](webx::RouterCtx& ctx) {
        entered = true;
        while (!release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ctx.Resp.body = "done";
    });
    // Port 0 lets the system choose a free port, which Port() reports.
    WebServer server(engine, 0);
    server.Start();
    const int port = server.Port();
    RawConnection idle(port);
    idle.Send("GET /quick HTTP/1.1\r\nHost: t\r\n\r\n");
    ASSERT_EQ(idle.Read().Body, "quick");
    RawConnection slow(port);
    slow.Send("GET /slow HTTP/1.1\r\nHost: t\r\n\r\n");
    for (int i = 0; i < 5000 && !entered; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(entered);

    server.StopAccepting();
    // The request is still held, so 50 ms are not enough and Drain reports false. InFlight is then
    // 1 and not 2, since the idle connection does not count.
    EXPECT_FALSE(server.Drain(std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
    EXPECT_EQ(server.InFlight(), 1);
    release = true;
    EXPECT_TRUE(server.Drain(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    auto answer = slow.Read();
    EXPECT_EQ(answer.Body, "done");
    // The request did not ask for a close; the server announces it because it is stopping.
    EXPECT_EQ(answer.Header("Connection"), "close");
    EXPECT_TRUE(slow.PeerClosed());
    // The listening socket closes soon after: new connections are refused.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool refused = false;
    while (!refused && std::chrono::steady_clock::now() < until) {
        // The connection's constructor throws when it is refused. Until the listening socket is
        // closed a connect may still succeed, so the loop tries again for up to 5 seconds.
        try {
            RawConnection late(port);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } catch (const std::runtime_error&) {
            refused = true;
        }
    }
    EXPECT_TRUE(refused);
    server.Stop();
}

// The socket is bound in the constructor, so the clash shows without either server being started.
// The second constructor must throw, and its message must name the step that failed.
TEST(WebServer, PortInUseFailsToListen) {
    webx::Engine engine(webx::RunMode::Release);
    WebServer first(engine, 0);
    try {
        WebServer second(engine, first.Port());
        ADD_FAILURE() << "listened twice on one port";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("bind"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace base::starter
