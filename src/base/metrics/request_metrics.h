#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/metrics/exposition_writer.h"

namespace base::metrics {

// Counts and times the answered requests by method, route pattern ("/api/machines/:id/run"),
// HTTP status and envelope code. A request costs one lookup under a shared lock and a few
// relaxed atomic additions; a new combination takes the lock once to add its series.
class RequestMetrics {
  public:
    // Upper bounds of the latency buckets, in seconds.
    static constexpr std::array<double, 13> kBuckets = {
        0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

    void Observe(std::string_view method, std::string_view route, int status, int code,
                 std::chrono::nanoseconds took);
    // opsconsole_http_requests_total and opsconsole_http_request_duration_seconds.
    void Write(ExpositionWriter& out) const;

  private:
    struct Series {
        std::string method, route, status, code;
        std::array<std::atomic<std::uint64_t>, kBuckets.size()> buckets{};  // not cumulative
        std::atomic<std::uint64_t> count{0};
        std::atomic<std::uint64_t> sumNanos{0};
    };

    // The route's text is the router's own (one string per method and pattern), so its
    // address names it: a look-up hashes a few integers and compares no text.
    struct Key {
        const char* route = nullptr;
        std::size_t routeSize = 0;
        std::uint64_t method = 0;  // its first 8 bytes
        int status = 0;
        int code = 0;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const;
    };

    mutable std::shared_mutex mu_;
    std::unordered_map<Key, std::unique_ptr<Series>, KeyHash> series_;
};

}  // namespace base::metrics
