/*
 * Runs two servers in one process, each with its own pipeline and token key, and shows that
 * neither accepts the other's tokens or counts the other's requests. A request goes over a real
 * socket to a route whose handler builds a request context around the server's pipeline. The token
 * check then either names the caller, whose name becomes the answer, or refuses. Settings kept in
 * a global instead of the pipeline would make one of the servers use the other's key.
 */
#include "base/ctx/pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "base/ctx/req_ctx.h"
#include "base/webx/router.h"
#include "tests/support/local_server.h"
#include "tests/support/test_token.h"

namespace base::ctx {
namespace {

using tests::support::LocalServer;
using tests::support::RawFetch;
using tests::support::RawRequest;

// Counts the requests that its pipeline saw end.
class CountingAfter : public AfterHandler {
  public:
    void AfterHandle(ReqCtx& /*rc*/) override { ++count; }
    // Atomic because the server handles requests on threads of its own while the test reads the
    // count.
    std::atomic<int> count{0};
};

// A server whose one route, GET /api/who, answers the caller's name under pipeline.
LocalServer serverWith(const Pipeline& pipeline) {
    // The route keeps a reference to pipeline, not a copy, so the pipeline must outlive the
    // returned server. The test declares its pipelines before the servers, and they are destroyed
    // after them.
    auto engine = std::make_unique<webx::Engine>(webx::RunMode::Release);
    engine->GET("/api/who", [&pipeline](webx::RouterCtx& g) {
        NewReqCtxWithRouter(g, pipeline).Handle([](ReqCtx& rc) {
            // Caller is dereferenced without a check, since the action runs only after the token
            // check has set it.
            rc.ResData = rc.Caller->Username;
        });
    });
    return LocalServer(std::move(engine));
}

TEST(Pipeline, TwoServersInOneProcessEachCheckWithTheirOwnSettings) {
    constexpr std::string_view kEastKey = "east-token-key";
    constexpr std::string_view kWestKey = "west-token-key";
    auto eastRequests = std::make_shared<CountingAfter>();
    Pipeline east = Pipeline::ForServer(kEastKey);
    // The test keeps its own pointer to the handler, to read the count after the requests.
    east.WithAfter(eastRequests);
    const Pipeline west = Pipeline::ForServer(kWestKey);
    LocalServer eastServer = serverWith(east);
    LocalServer westServer = serverWith(west);

    struct Case {
        std::string_view name;
        const LocalServer& server;
        std::string_view signedWith;
        std::string_view want;
    };
    constexpr std::string_view kRefused = R"({"code":501,"msg":"token error","data":null})";
    const Case cases[] = {
        {"east takes its own token", eastServer, kEastKey,
         R"({"code":200,"msg":"success","data":"ops"})"},
        {"east refuses west's token", eastServer, kWestKey, kRefused},
        {"west takes its own token", westServer, kWestKey,
         R"({"code":200,"msg":"success","data":"ops"})"},
        {"west refuses east's token", westServer, kEastKey, kRefused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string header =
            "Authorization: " + tests::support::TestToken(3, "ops", c.signedWith) + "\r\n";
        auto answer = RawFetch(c.server.Port(), RawRequest("GET", "/api/who", header));
        EXPECT_EQ(answer.Body, c.want);
    }
    // Only east's pipeline counts requests, and only its own.
    EXPECT_EQ(eastRequests->count, 2);
}

}  // namespace
}  // namespace base::ctx
