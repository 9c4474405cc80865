// Writing a large query result: 100,000 rows of 10 short text cells, each row a map from
// column label to text, inside the success envelope.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "base/model/result/result.h"

namespace {

using Row = std::map<std::string, std::string>;

// Measures how fast the result model turns a large set of rows into JSON text. Two cases wrap the
// rows in a success result and time ToJson, with cells in ASCII or with Chinese characters; the
// third times WriteJson on the bare rows into one string kept across iterations. The rows are
// built before the timed loop starts.
constexpr int kRows = 100'000;
constexpr int kColumns = 10;

std::vector<Row> makeRows(bool chinese) {
    std::vector<Row> rows(kRows);
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            std::string cell = chinese ? "主机" + std::to_string(r) : "host-" + std::to_string(r);
            // The map sorts labels as text, which matches the order of c only while c has one
            // digit: "column_10" would come before "column_2".
            rows[r]["column_" + std::to_string(c)] = std::move(cell);
        }
    }
    return rows;
}

void writeRows(benchmark::State& state, bool chinese) {
    const base::model::Result result = base::model::Success(makeRows(chinese));
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string json = result.ToJson();
        bytes += json.size();
        benchmark::DoNotOptimize(json.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    // kIsRate divides the total by the elapsed time: 10 iterations in 2 s are 1,000,000 rows,
    // shown as 500,000 rows/s.
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(kRows) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

// The writer alone: the output buffer keeps its capacity between iterations.
void BM_WriteRowsReusedBuffer(benchmark::State& state) {
    const std::vector<Row> rows = makeRows(false);
    std::string json;
    std::size_t bytes = 0;
    for (auto _ : state) {
        json.clear();
        base::model::JsonWriter w(json);
        base::model::WriteJson(w, rows);
        bytes += json.size();
        benchmark::DoNotOptimize(json.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_WriteRowsAscii(benchmark::State& state) { writeRows(state, false); }
void BM_WriteRowsChinese(benchmark::State& state) { writeRows(state, true); }

BENCHMARK(BM_WriteRowsAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteRowsChinese)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteRowsReusedBuffer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
