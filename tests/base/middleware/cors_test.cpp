/*
 * Sends real HTTP requests to a local server to check which answers carry the CORS headers. The
 * first test builds a bare engine, with Cors() placed between a handler that sets a conflicting
 * origin and a route, so replacing a value and ending a request early show without the application
 * around them. The fixture tests go through the configured router instead and switch the
 * middleware by a setting. Both kinds compare against one table of headers, which has to change
 * together with the middleware.
 */
#include "base/middleware/cors.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/model/mysql/mysql_pool.h"
#include "devops/initialize/console_services.h"
#include "devops/initialize/router.h"
#include "tests/support/local_server.h"
#include "tests/support/test_env.h"

namespace base::middleware {
namespace {

namespace fs = std::filesystem;
using tests::support::RawAnswer;
using tests::support::RawFetch;
using tests::support::RawRequest;

constexpr std::pair<std::string_view, std::string_view> kCorsHeaders[] = {
    {"Access-Control-Allow-Origin", "*"},
    {"Access-Control-Allow-Methods", "POST, GET, OPTIONS, PUT, DELETE, UPDATE"},
    {"Access-Control-Allow-Headers",
     "Origin, X-Requested-With, Content-Type, Accept, Authorization"},
    {"Access-Control-Expose-Headers",
     "Content-Length, Access-Control-Allow-Origin, Access-Control-Allow-Headers, Cache-Control, "
     "Content-Language, Content-Type"},
    {"Access-Control-Allow-Credentials", "true"},
};

// Compares whole values, so a list with its entries reordered or one dropped fails as well.
void expectCorsHeaders(const RawAnswer& answer) {
    for (const auto& [name, value] : kCorsHeaders) {
        EXPECT_EQ(answer.Header(name), value) << name;
    }
}

void expectNoCorsHeaders(const RawAnswer& answer) {
    for (const auto& [name, value] : kCorsHeaders) {
        EXPECT_FALSE(answer.Header(name)) << name;
    }
}

TEST(Cors, SetsTheFiveHeadersReplacingEarlierValuesAndEndsOptions) {
    auto engine = std::make_unique<webx::Engine>(webx::RunMode::Release);
    // Registered ahead of Cors(), so the answer already holds an origin for it to overwrite.
    engine->Use([](webx::RouterCtx& ctx) {
        ctx.Resp.SetHeader("Access-Control-Allow-Origin", "https://earlier.example");
    });
    engine->Use(Cors());
    // Declared before the server and so destroyed after it: the route's handler keeps a reference
    // to it.
    bool ran = false;
    engine->GET("/api/accounts", [&ran](webx::RouterCtx& ctx) {
        ran = true;
        ctx.Resp.body = "list";
    });
    tests::support::LocalServer server(std::move(engine));

    auto get = RawFetch(server.Port(), RawRequest("GET", "/api/accounts"));
    EXPECT_EQ(get.Body, "list");
    expectCorsHeaders(get);
    // Header() gives one value per name, which would not show a second line with the same name, so
    // the raw list is counted.
    auto origins = std::count_if(get.Headers.begin(), get.Headers.end(), [](const auto& h) {
        return h.first == "Access-Control-Allow-Origin";
    });
    EXPECT_EQ(origins, 1);

    // The GET above set it to true; without the reset the check after the loop would fail.
    ran = false;
    // The second target has no route, so its 204 cannot depend on a route being matched.
    for (std::string_view target : {"/api/accounts", "/anything/else"}) {
        SCOPED_TRACE(target);
        auto options = RawFetch(server.Port(), RawRequest("OPTIONS", target));
        EXPECT_EQ(options.Status, 204);
        EXPECT_EQ(options.Body, "");
        EXPECT_FALSE(options.Header("Content-Type"));
        expectCorsHeaders(options);
    }
    EXPECT_FALSE(ran);

    // The method is compared exactly: "options" is an unknown method, not a preflight.
    auto lower = RawFetch(server.Port(), RawRequest("options", "/api/accounts"));
    EXPECT_EQ(lower.Status, 404);
    EXPECT_EQ(lower.Body, "404 page not found");
    expectCorsHeaders(lower);
}

// The router of the configuration: static routes come before CORS and do not pass through it.
class ConfiguredRouter : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = tests::support::MakeTempDir("opsconsole-cors");
        fs::create_directories(dir_ / "web");
        std::ofstream(dir_ / "web" / "index.html") << "<h1>console</h1>";
        std::ofstream(dir_ / "favicon.ico") << "icon";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Call it once per test: it appends to the static lists in settings_ and replaces services_,
    // from which the router of an earlier server was built. The settings are filled in first
    // because both the services and the router come from them.
    tests::support::LocalServer serve(bool cors) {
        settings_.Model = "release";
        settings_.Cors = cors;
        settings_.Static.push_back({"/web", (dir_ / "web").string()});
        settings_.StaticFile.push_back({"/favicon.ico", (dir_ / "favicon.ico").string()});
        services_ = std::make_unique<devops::initialize::ConsoleServices>(
            *appDb_, settings_, config::Dbs{}, ctx::Pipeline::ForServer(settings_.TokenKey),
            devops::initialize::ConsoleServices::Audit::Off);
        return tests::support::LocalServer(devops::initialize::InitRouter(services_->Services()));
    }

    fs::path dir_;
    // The routes served here never reach the application database.
    std::shared_ptr<model::MysqlPool> appDb_ = model::MysqlPool::Open({});
    config::Server settings_;
    // Declared last, so it is destroyed before the pool and the settings it was built with.
    std::unique_ptr<devops::initialize::ConsoleServices> services_;
};

TEST_F(ConfiguredRouter, CorsOnAnswersEveryOptionsButSkipsStaticFiles) {
    auto server = serve(true);
    auto options = RawFetch(server.Port(), RawRequest("OPTIONS", "/anything"));
    EXPECT_EQ(options.Status, 204);
    expectCorsHeaders(options);

    auto page = RawFetch(server.Port(), RawRequest("GET", "/web/"));
    EXPECT_EQ(page.Body, "<h1>console</h1>");
    expectNoCorsHeaders(page);
    expectNoCorsHeaders(RawFetch(server.Port(), RawRequest("GET", "/favicon.ico")));

    // No route matches here, yet the 404 has the headers: the middleware also runs for unmatched
    // paths.
    auto missing = RawFetch(server.Port(), RawRequest("GET", "/api/nothing"));
    EXPECT_EQ(missing.Status, 404);
    expectCorsHeaders(missing);
}

TEST_F(ConfiguredRouter, CorsOffLeavesOptionsUnmatched) {
    auto server = serve(false);
    auto options = RawFetch(server.Port(), RawRequest("OPTIONS", "/api/accounts"));
    EXPECT_EQ(options.Status, 404);
    EXPECT_EQ(options.Body, "404 page not found");
    expectNoCorsHeaders(options);
}

}  // namespace
}  // namespace base::middleware
