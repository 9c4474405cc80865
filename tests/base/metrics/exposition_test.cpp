/*
 * Checks the Prometheus text that the metrics code produces. Samples are written into a text
 * writer, either directly, from the request counters or by the sources added to a registry, and
 * the tests compare the result with exact lines. The last test also hands a full rendering to
 * promtool, which must be installed, as a failure to start it counts as a failed check.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/metrics/exposition_writer.h"
#include "base/metrics/process_metrics.h"
#include "base/metrics/registry.h"
#include "base/metrics/request_metrics.h"

namespace {

using namespace std::chrono_literals;
namespace metrics = base::metrics;

TEST(ExpositionWriter, EscapesLabelValuesAndHelp) {
    metrics::ExpositionWriter out;
    // A backslash and a line break are escaped in help text as in label values; label values also
    // need their quotes escaped. A raw line break would end the line early and spoil the format.
    out.Family("x_total", "counter", "a \\ b\nc");
    out.Sample("x_total", {{"path", "a\"b\\c\nd"}, {"n", "1"}}, std::uint64_t{3});
    // Without labels the braces are left out, and a sample with no Family before it gets no help
    // or type line.
    out.Sample("y", {}, 0.5);
    EXPECT_EQ(out.Text(),
              "# HELP x_total a \\\\ b\\nc\n# TYPE x_total counter\n"
              "x_total{path=\"a\\\"b\\\\c\\nd\",n=\"1\"} 3\ny 0.5\n");
}

TEST(RequestMetrics, CountsAndBucketsByRouteStatusAndCode) {
    metrics::RequestMetrics requests;
    // The first two calls share all labels and fall into one series. The third differs in the code
    // from the response body, though not in the HTTP status, and so gets its own.
    requests.Observe("GET", "/api/machines/:id/run", 200, 200, 3ms);
    requests.Observe("GET", "/api/machines/:id/run", 200, 200, 30ms);
    requests.Observe("GET", "/api/machines/:id/run", 200, 400, 20s);
    metrics::ExpositionWriter out;
    requests.Write(out);
    const std::string& text = out.Text();
    const std::string ok = R"(method="GET",route="/api/machines/:id/run",status="200",code="200")";
    // Buckets are cumulative: 3 ms is over 0.0025 and within 0.005, so that bucket holds 1, and at
    // 0.05 the 30 ms request joins it to make 2. The sum is in seconds, 0.003 + 0.030 = 0.033.
    const std::vector<std::string> lines = {
        "opsconsole_http_requests_total{" + ok + "} 2\n",
        "opsconsole_http_request_duration_seconds_bucket{" + ok + ",le=\"0.0025\"} 0\n",
        "opsconsole_http_request_duration_seconds_bucket{" + ok + ",le=\"0.005\"} 1\n",
        "opsconsole_http_request_duration_seconds_bucket{" + ok + ",le=\"0.05\"} 2\n",
        "opsconsole_http_request_duration_seconds_bucket{" + ok + ",le=\"+Inf\"} 2\n",
        "opsconsole_http_request_duration_seconds_sum{" + ok + "} 0.033\n",
        "opsconsole_http_request_duration_seconds_count{" + ok + "} 2\n",
        // Beyond the last bucket: only +Inf holds it.
        R"(opsconsole_http_request_duration_seconds_bucket{method="GET",route="/api/machines/:id/run",status="200",code="400",le="10"} 0)"
        "\n",
        R"(opsconsole_http_request_duration_seconds_bucket{method="GET",route="/api/machines/:id/run",status="200",code="400",le="+Inf"} 1)"
        "\n",
    };
    for (const auto& line : lines) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
    }
}

// What /metrics answers passes Prometheus's own checker (Debian's prometheus package).
TEST(Registry, RenderPassesPromtool) {
    metrics::Registry registry;
    auto requests = std::make_shared<metrics::RequestMetrics>();
    requests->Observe("POST", "/api/accounts/login", 200, 400, 12ms);
    requests->Observe("GET", "/api/accounts", 200, 200, 1ms);
    // The source holds its own share of the counters and reads them at each rendering, not when it
    // is added.
    registry.Add([requests](metrics::ExpositionWriter& out) { requests->Write(out); });
    registry.Add(metrics::WriteProcessMetrics);
    const int removed = registry.Add([](metrics::ExpositionWriter& out) {
        out.Family("gone", "gauge", "removed before rendering");
        out.Sample("gone", {}, std::uint64_t{1});
    });
    // Add returns the number that Remove takes. A removed source must leave no trace in the text.
    registry.Remove(removed);
    const std::string text = registry.Render();
    EXPECT_EQ(text.find("gone"), std::string::npos);
    EXPECT_NE(text.find("process_resident_memory_bytes "), std::string::npos);

    char path[] = "/tmp/opsconsole-metrics-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before promtool reads it.
    std::ofstream(path) << text;
    const std::string command = std::string("promtool check metrics < ") + path + " >&2";
    // Not an ASSERT, so that the temporary file is still removed when the check fails.
    EXPECT_EQ(std::system(command.c_str()), 0) << text;
    std::remove(path);
}

}  // namespace
