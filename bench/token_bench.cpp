// Cost of the access-token check per request: ParseToken alone, and the permission check as
// the handler chain runs it (header look-up, configured key, parse, caller set).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "base/config/config.h"
#include "base/ctx/permission_handler.h"
#include "base/ctx/req_ctx.h"
#include "base/ctx/token.h"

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
    auto conf = std::make_shared<base::config::Config>();
    conf->Server.emplace();
    conf->Server->TokenKey = std::string(kKey);
    base::config::SetConf(conf);

    base::webx::HttpRequest req;
    req.method = "GET";
    req.path = "/api/accounts";
    req.headers = {{"Host", "localhost"},
                   {"Accept", "application/json"},
                   {"Authorization", base::ctx::CreateToken(1, "admin")}};
    base::webx::HttpResponse resp;
    base::webx::RouterCtx router(req, resp);
    base::ctx::PermissionHandler check;
    for (auto _ : state) {
        base::ctx::ReqCtx rc(&router);
        rc.Req = &req;
        auto refused = check.BeforeHandle(rc);
        benchmark::DoNotOptimize(refused);
        benchmark::DoNotOptimize(rc.LoginAccount);
    }
}
BENCHMARK(BM_PermissionCheck);

}  // namespace

BENCHMARK_MAIN();
