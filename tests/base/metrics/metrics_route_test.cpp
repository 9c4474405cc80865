// GET /metrics on the real executable: who may read it, what it holds, and that it stays out
// of the operation log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "support/mariadb_server.h"
#include "tests/support/server_process.h"

namespace {

using tests::support::ServerConfig;
using tests::support::ServerProcess;
using tests::support::SharedMariaDb;

// Settings for a server on the shared test database. The text is added to the server part of its
// configuration, so it must be whole YAML lines, or empty for the defaults.
ServerConfig withServerYaml(std::string yaml) {
    ServerConfig config;
    config.Mysql = SharedMariaDb().MysqlConfig();
    config.ExtraServerYaml = std::move(yaml);
    return config;
}

// False as well when no temporary file can be made or promtool cannot be run, so a missing tool
// does not pass for valid metrics.
bool passesPromtool(const std::string& text) {
    char path[] = "/tmp/opsconsole-scrape-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    std::ofstream(path) << text;
    const int status =
        std::system((std::string("promtool check metrics < ") + path + " >&2").c_str());
    std::remove(path);
    return status == 0;
}

TEST(MetricsRoute, LoopbackReadsCountsByRouteAndEnvelopeCode) {
    // Each test starts its own process, so the counters begin at zero and exact values can be
    // expected.
    ServerProcess server(withServerYaml(""));
    // A failed login: the HTTP status stays 200 while the body carries code 400, and the counter
    // below must show both.
    server.Fetch("POST", "/api/accounts/login", R"({"username":"nobody","password":"x"})");
    auto answer = server.Fetch("GET", "/metrics");
    ASSERT_EQ(answer.Status, 200);
    EXPECT_EQ(answer.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_NE(
        answer.Body.find(
            R"(opsconsole_http_requests_total{method="POST",route="/api/accounts/login",status="200",code="400"} 1)"),
        std::string::npos)
        << answer.Body;
    // The one request in flight is the scrape itself. Families with a 0 must be there before their
    // first event, so that a dashboard sees a zero and not a gap. Entries without a number vary
    // from run to run and are checked for presence only.
    for (const char* family :
         {"opsconsole_http_requests_in_flight 1", "opsconsole_http_connections_open ",
          "opsconsole_login_failures_total 1", "opsconsole_app_pool_connections{state=\"open\"}",
          "opsconsole_oplog_dropped_total 0", "opsconsole_oplog_spool_bytes 0",
          "opsconsole_terminals_open 0", "opsconsole_ssh_connections 0",
          "opsconsole_ssh_channels_in_use 0",
          "opsconsole_ssh_connect_attempts_total{outcome=\"unreachable\"} 0",
          "opsconsole_jobs_running 0", "opsconsole_jobs_ended_total{state=\"done\"} 0",
          "process_resident_memory_bytes "}) {
        EXPECT_NE(answer.Body.find(family), std::string::npos) << family;
    }
    EXPECT_TRUE(passesPromtool(answer.Body));
    // A scrape is no request of the console: not counted, not logged.
    EXPECT_EQ(answer.Body.find("/metrics"), std::string::npos);
    server.Fetch("GET", "/metrics");
    EXPECT_EQ(server.Stderr().find("/metrics"), std::string::npos) << server.Stderr();
}

TEST(MetricsRoute, AddressesOutsideTheAllowListGet403) {
    // A given list replaces the default, so loopback, which the test above reads from, is shut out
    // unless it is listed.
    ServerProcess server(withServerYaml("metrics-allow: [10.0.0.0/8, \"fd00::/8\"]\n"));
    auto answer = server.Fetch("GET", "/metrics");
    EXPECT_EQ(answer.Status, 403);
    // The refusal must not carry any metrics along with its status.
    EXPECT_EQ(answer.Body.find("opsconsole_"), std::string::npos);
}

TEST(MetricsRoute, SwitchedOffIsNotFound) {
    ServerProcess server(withServerYaml("metrics: false\n"));
    auto answer = server.Fetch("GET", "/metrics");
    EXPECT_EQ(answer.Status, 404);
    EXPECT_EQ(answer.Body, "404 page not found");
}

TEST(MetricsRoute, BadAllowListStopsTheStart) {
    try {
        ServerProcess server(withServerYaml("metrics-allow: [localhost]\n"));
        // Reached only if the server started. FAIL records the failure and returns from the test
        // without throwing, so the catch below cannot swallow it.
        FAIL() << "started";
    } catch (const std::runtime_error& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("status 512"), std::string::npos) << text;
        // The message must name both the setting and the bad entry, so that the operator can find
        // it in the configuration.
        EXPECT_NE(text.find("server.metrics-allow: not an IP address or CIDR range: localhost"),
                  std::string::npos)
            << text;
    }
}

}  // namespace
