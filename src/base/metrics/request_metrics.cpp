/*
 * Records each answered request in the series of its combination and renders all series as a
 * counter and a histogram. Observe builds a key, finds or creates the series under the lock, and
 * updates its atomics after letting the lock go. The pointer stays valid because series sit behind
 * unique_ptr and are not erased, so a rehash does not move them. Write relies on the same rule: it
 * gathers pointers under the shared lock, then sorts and prints without it.
 */
#include "base/metrics/request_metrics.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

namespace base::metrics {

std::size_t RequestMetrics::KeyHash::operator()(const Key& k) const {
    std::size_t h = std::hash<const void*>()(k.route);
    // Status and code share one word; the step through uint32_t keeps a negative code's sign bits
    // out of the status half.
    const std::uint64_t parts[] = {
        static_cast<std::uint64_t>(k.routeSize), k.method,
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.status)) << 32) |
            static_cast<std::uint32_t>(k.code)};
    for (const std::uint64_t part : parts) {
        // The shifts of the running hash make a part's position count, not just its value.
        h ^= std::hash<std::uint64_t>()(part) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    }
    return h;
}

void RequestMetrics::Observe(std::string_view method, std::string_view route, int status, int code,
                             std::chrono::nanoseconds took) {
    Key key{route.data(), route.size(), 0, status, code};
    // Copies at most eight bytes into an integer that starts at zero, so the unused bytes of a
    // short method such as GET compare equal.
    std::memcpy(&key.method, method.data(), std::min(method.size(), sizeof key.method));
    Series* series = nullptr;
    {
        std::shared_lock lock(mu_);
        if (auto it = series_.find(key); it != series_.end()) {
            series = it->second.get();
        }
    }
    if (series == nullptr) {
        std::unique_lock lock(mu_);
        // Another thread may have added the series between the two locks, so the slot is looked up
        // again and filled only if still empty.
        auto& slot = series_[key];
        if (!slot) {
            slot = std::make_unique<Series>();
            slot->method = method;
            slot->route = route;
            slot->status = std::to_string(status);
            slot->code = std::to_string(code);
        }
        series = slot.get();
    }
    const double seconds = std::chrono::duration<double>(took).count();
    // Finds the first bound not below the duration: 0.003 s and exactly 0.005 s both go to the
    // 0.005 bucket. Above 10 s no bucket is raised, and only count and sum record the request.
    const auto bucket = std::lower_bound(kBuckets.begin(), kBuckets.end(), seconds);
    if (bucket != kBuckets.end()) {
        series->buckets[bucket - kBuckets.begin()].fetch_add(1, std::memory_order_relaxed);
    }
    series->count.fetch_add(1, std::memory_order_relaxed);
    // A negative duration would wrap to a huge unsigned number, so it adds 0.
    series->sumNanos.fetch_add(static_cast<std::uint64_t>(std::max<std::int64_t>(took.count(), 0)),
                               std::memory_order_relaxed);
}

void RequestMetrics::Write(ExpositionWriter& out) const {
    std::vector<const Series*> all;
    {
        std::shared_lock lock(mu_);
        for (const auto& [key, series] : series_) {
            all.push_back(series.get());
        }
    }
    // The hash map's order can change as it grows; sorting by the texts keeps the page's order
    // steady between scrapes.
    std::sort(all.begin(), all.end(), [](const Series* a, const Series* b) {
        return std::tie(a->route, a->method, a->status, a->code) <
               std::tie(b->route, b->method, b->status, b->code);
    });
    out.Family("opsconsole_http_requests_total", "counter",
               "Requests answered, by method, route pattern, HTTP status and envelope code.");
    for (const Series* s : all) {
        out.Sample(
            "opsconsole_http_requests_total",
            {{"method", s->method}, {"route", s->route}, {"status", s->status}, {"code", s->code}},
            s->count.load(std::memory_order_relaxed));
    }
    out.Family("opsconsole_http_request_duration_seconds", "histogram",
               "Time from the start of the handler chain to the envelope, by method, route "
               "pattern, HTTP status and envelope code.");
    for (const Series* s : all) {
        const Labels labels = {
            {"method", s->method}, {"route", s->route}, {"status", s->status}, {"code", s->code}};
        std::uint64_t cumulative = 0;
        for (std::size_t i = 0; i < kBuckets.size(); ++i) {
            // Stored buckets are disjoint, while each le bucket includes the lower ones: stored 2,
            // 3, 1 are written as 2, 5, 6.
            cumulative += s->buckets[i].load(std::memory_order_relaxed);
            Labels withBound = labels;
            const std::string bound = fmt::format("{}", kBuckets[i]);
            withBound.emplace_back("le", bound);
            out.Sample("opsconsole_http_request_duration_seconds_bucket", withBound, cumulative);
        }
        // A request observed meanwhile may show in a bucket before its count: the total is
        // never below the buckets.
        const std::uint64_t count = std::max(s->count.load(std::memory_order_relaxed), cumulative);
        Labels infinite = labels;
        infinite.emplace_back("le", "+Inf");
        out.Sample("opsconsole_http_request_duration_seconds_bucket", infinite, count);
        out.Sample("opsconsole_http_request_duration_seconds_sum", labels,
                   static_cast<double>(s->sumNanos.load(std::memory_order_relaxed)) / 1e9);
        out.Sample("opsconsole_http_request_duration_seconds_count", labels, count);
    }
}

}  // namespace base::metrics
