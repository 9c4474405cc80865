// What one answered request adds for the metrics (RequestMetrics::Observe on a warm series), on
// one thread and on several at once (the server's I/O threads), beside the account list's
// requests, which take tens of microseconds each.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "base/metrics/request_metrics.h"

namespace {

base::metrics::RequestMetrics& shared() {
    static base::metrics::RequestMetrics metrics;
    return metrics;
}

const std::string kRoute = "/api/accounts";

void BM_Observe(benchmark::State& state) {
    auto& metrics = shared();
    for (auto _ : state) {
        metrics.Observe("GET", kRoute, 200, 200, std::chrono::microseconds(80));
    }
}
BENCHMARK(BM_Observe)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
