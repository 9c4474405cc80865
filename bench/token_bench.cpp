// Cost of the access-token check per request: ParseToken alone, and the permission check as
// the handler chain runs it (header look-up, configured key, parse, caller set).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "base/config/config.h"
#include "base/ctx/permission_handler.h"
#include "base/ctx/req_ctx.h"
#include "base/ctx/token.h"
#include "base/ctx/token_revocations.h"

namespace {

constexpr std::string_view kKey = "bench-token-key-of-a-usual-length";

std::int64_t unixNow() {
    using namespace std::chrono;
    return floor<seconds>(system_clock::now()).time_since_epoch().count();
}

void BM_ParseToken(benchmark::State& state) {
    std::int64_t now = unixNow();
    std::string token = base::ctx::CreateToken(1, "admin", kKey, now);
    for (auto _ : state) {
        auto parsed = base::ctx::ParseToken(token, kKey, now);
        benchmark::DoNotOptimize(parsed);
    }
}
// Also on several threads at once: the check shares nothing between requests.
BENCHMARK(BM_ParseToken)->Threads(1)->Threads(4);

void BM_PermissionCheck(benchmark::State& state) {
    base::webx::HttpRequest req;
    req.method = "GET";
    req.path = "/api/accounts";
    req.headers = {{"Host", "localhost"},
                   {"Accept", "application/json"},
                   {"Authorization", base::ctx::CreateToken(1, "admin", kKey)}};
    base::webx::HttpResponse resp;
    base::webx::RouterCtx router(req, resp);
    base::ctx::PermissionHandler check(kKey);
    for (auto _ : state) {
        base::ctx::ReqCtx rc(&router);
        rc.Req = &req;
        check.BeforeHandle(rc);  // the token is valid: nothing is raised
        benchmark::DoNotOptimize(rc.Caller);
    }
}
BENCHMARK(BM_PermissionCheck);

// The same with revocations read: a thousand accounts revoked, the caller's among them but
// its token issued after its revocation (so it passes and the whole look-up is paid), and a
// thousand other accounts disabled.
void BM_PermissionCheckWithRevocations(benchmark::State& state) {
    auto revocations = std::make_shared<base::ctx::TokenRevocations>();
    base::ctx::TokenRevocations::State latest;
    for (std::uint64_t id = 1; id <= 1000; ++id) {
        latest.Latest[id] = {unixNow() - 60, false};
        latest.Disabled.insert(id + 1000);
    }
    revocations->Replace(std::move(latest));

    base::webx::HttpRequest req;
    req.method = "GET";
    req.path = "/api/accounts";
    req.headers = {{"Host", "localhost"},
                   {"Accept", "application/json"},
                   {"Authorization", base::ctx::CreateToken(1, "admin", kKey)}};
    base::webx::HttpResponse resp;
    base::webx::RouterCtx router(req, resp);
    base::ctx::PermissionHandler check(kKey, revocations);
    for (auto _ : state) {
        base::ctx::ReqCtx rc(&router);
        rc.Req = &req;
        check.BeforeHandle(rc);  // the token is valid: nothing is raised
        benchmark::DoNotOptimize(rc.Caller);
    }
}
BENCHMARK(BM_PermissionCheckWithRevocations)->Threads(1)->Threads(4);

}  // namespace

BENCHMARK_MAIN();
