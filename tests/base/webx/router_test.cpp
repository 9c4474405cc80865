/*
 * Registers routes on an Engine and calls ServeHTTP directly, with no socket involved. Handlers
 * made by named echo their name and path parameters, so the response body shows which route
 * matched and what it captured. The tests cover matching and backing out, slash redirects, the
 * order of middleware, refused registrations and the run modes. Registration has to come first,
 * since serve takes the engine as const.
 */
#include "base/webx/router.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace base::webx {
namespace {

struct Served {
    HttpResponse resp;
    std::vector<std::pair<std::string, std::string>> params;
};

Served serve(const Engine& engine, std::string_view method, std::string_view path,
             std::string_view rawQuery = {}) {
    HttpRequest req;
    req.method = std::string(method);
    req.path = std::string(path);
    req.rawQuery = std::string(rawQuery);
    // The target is the path plus the query as a client would send it: "/x" with "a=1" becomes
    // "/x?a=1", and without a query no question mark is added.
    req.target = req.path + (rawQuery.empty() ? "" : "?" + req.rawQuery);
    Served out;
    // The context writes straight into out.resp, so the answer is already in place when ServeHTTP
    // returns.
    RouterCtx ctx(req, out.resp);
    engine.ServeHTTP(ctx);
    out.params = ctx.Params;
    return out;
}

// A handler that answers with its name and the path parameters it saw.
HandlerFunc named(std::string name) {
    // The closure owns its copy of the name, because the handler runs long after named has
    // returned.
    return [name = std::move(name)](RouterCtx& ctx) {
        std::string body = name;
        for (const auto& [k, v] : ctx.Params) {
            body += " " + k + "=" + v;
        }
        ctx.Resp.body = body;
    };
}

TEST(Router, MatchesStaticParamAndCatchAllSegments) {
    Engine engine(RunMode::Release);
    auto api = engine.Group("/api");
    // The prefix has no leading slash, yet the group ends up at /api/accounts: joining adds it. An
    // empty route path then stands for the group's own path.
    auto accounts = api.Group("accounts");
    accounts.GET("", named("list"));
    accounts.POST("/login", named("login"));
    auto machines = api.Group("machines");
    machines.GET("/:machineId/run", named("run"));
    machines.GET("/:machineId/terminal", named("terminal"));
    machines.GET("/count/run", named("static-sibling"));
    engine.GET("/files/*filepath", named("files"));

    struct Case {
        std::string_view method, path, want;
    };
    // A static segment is preferred to a parameter, so /count/run reaches its own handler although
    // :machineId would match too. A catch-all value keeps its leading slash, which makes /files/
    // give "/". An empty segment does not satisfy a parameter, and letter case matters.
    constexpr Case kCases[] = {
        {"GET", "/api/accounts", "list"},
        {"POST", "/api/accounts/login", "login"},
        {"GET", "/api/machines/7/run", "run machineId=7"},
        {"GET", "/api/machines/abc/terminal", "terminal machineId=abc"},
        {"GET", "/api/machines/count/run", "static-sibling"},
        // The static child does not have /terminal: matching backs out to the parameter.
        {"GET", "/api/machines/count/terminal", "terminal machineId=count"},
        {"GET", "/files/", "files filepath=/"},
        {"GET", "/files/a/b.txt", "files filepath=/a/b.txt"},
        {"GET", "/api/machines//run", "404 page not found"},
        {"GET", "/api/Accounts", "404 page not found"},
        {"GET", "/", "404 page not found"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::string(c.path));
        EXPECT_EQ(serve(engine, c.method, c.path).resp.body, c.want);
    }
}

TEST(Router, BackingOutDropsTheParametersOfTheAbandonedBranch) {
    Engine engine(RunMode::Release);
    engine.GET("/a/:id/x", named("x"));
    engine.GET("/:id/b/c", named("c"));
    // The static "a" branch reads id=b, then fails at "c"; only the root parameter remains.
    EXPECT_EQ(serve(engine, "GET", "/a/b/c").resp.body, "c id=a");
    // Here the static branch matches to the end, so id is the second segment and the other route
    // is not used.
    EXPECT_EQ(serve(engine, "GET", "/a/b/x").resp.body, "x id=b");
}

TEST(Router, UnmatchedPathAndUnmatchedMethodAnswerPlain404) {
    Engine engine(RunMode::Release);
    engine.GET("/api/accounts", named("list"));
    // The path exists for GET only. The answer is still 404 and not 405, and HEAD is not passed on
    // to the GET handler.
    for (std::string_view method : {"POST", "DELETE", "OPTIONS", "HEAD"}) {
        SCOPED_TRACE(method);
        auto out = serve(engine, method, "/api/accounts");
        EXPECT_EQ(out.resp.status, 404);
        EXPECT_EQ(out.resp.body, "404 page not found");
        EXPECT_EQ(out.resp.Header("Content-Type"), "text/plain");
    }
}

TEST(Router, TrailingSlashRedirectsBothWays) {
    Engine engine(RunMode::Release);
    engine.GET("/api/accounts", named("list"));
    engine.POST("/api/accounts/login", named("login"));
    engine.GET("/dir/", named("dir"));

    struct Case {
        std::string_view method, path, query;
        int status;
        std::string_view location;
    };
    // GET is redirected with 301 and POST with 307, which obliges the client to repeat the same
    // method and body. The query is carried over as written, so %20 is not escaped again. "/api/a
    // b/" has no route even without its slash and therefore gets a 404.
    constexpr Case kCases[] = {
        {"GET", "/api/accounts/", "", 301, "/api/accounts"},
        {"GET", "/api/accounts/", "pageNum=2&x=%20", 301, "/api/accounts?pageNum=2&x=%20"},
        {"POST", "/api/accounts/login/", "", 307, "/api/accounts/login"},
        {"GET", "/dir", "", 301, "/dir/"},
        {"GET", "/api/a b/", "", 404, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::string(c.path));
        auto out = serve(engine, c.method, c.path, c.query);
        EXPECT_EQ(out.resp.status, c.status);
        if (c.status != 404) {
            EXPECT_EQ(out.resp.Header("Location"), c.location);
        }
    }
    // Only a method that has routes is redirected; the others get the 404.
    EXPECT_EQ(serve(engine, "PUT", "/api/accounts/").resp.status, 404);
}

TEST(Router, RedirectLocationIsEscapedAndStaysOnThisHost) {
    Engine engine(RunMode::Release);
    // Without ":" or "*" these segments are literal text, odd characters included. The redirect
    // escapes the blank as %20 and the angle brackets as %3C and %3E, both in the header and in
    // the HTML body.
    engine.GET("/a b/<x>", named("odd"));
    auto out = serve(engine, "GET", "/a b/<x>/");
    EXPECT_EQ(out.resp.status, 301);
    EXPECT_EQ(out.resp.Header("Location"), "/a%20b/%3Cx%3E");
    EXPECT_EQ(out.resp.body, "<a href=\"/a%20b/%3Cx%3E\">Moved Permanently</a>.\n\n");
}

TEST(Router, MiddlewareRunsOnlyAheadOfLaterRoutesAndTheNotFoundAnswer) {
    Engine engine(RunMode::Release);
    engine.GET("/before", named("before"));
    // A route takes the middleware that exists when it is registered. /before came earlier and so
    // never gets the header, which makes the order of these lines the point of the test.
    engine.Use([](RouterCtx& ctx) { ctx.Resp.SetHeader("X-Mw", "1"); });
    auto api = engine.Group("/api");  // copies the middleware as it stands
    engine.GET("/after", named("after"));
    api.GET("/x", named("x"));

    EXPECT_FALSE(serve(engine, "GET", "/before").resp.Header("X-Mw"));
    EXPECT_EQ(serve(engine, "GET", "/after").resp.Header("X-Mw"), "1");
    EXPECT_EQ(serve(engine, "GET", "/api/x").resp.Header("X-Mw"), "1");
    auto missing = serve(engine, "GET", "/nowhere");
    // The 404 answer goes through the engine's middleware as well, before its text is written.
    EXPECT_EQ(missing.resp.Header("X-Mw"), "1");
    EXPECT_EQ(missing.resp.body, "404 page not found");
}

TEST(Router, AbortingMiddlewareEndsTheChain) {
    Engine engine(RunMode::Release);
    // Aborting skips the rest of the chain. The route's handler never fills the body, and for an
    // unmatched path neither the 404 status nor its text replaces the 204.
    engine.Use([](RouterCtx& ctx) { ctx.AbortWithStatus(204); });
    engine.GET("/x", named("x"));
    auto route = serve(engine, "GET", "/x");
    EXPECT_EQ(route.resp.status, 204);
    EXPECT_EQ(route.resp.body, "");
    auto missing = serve(engine, "GET", "/nowhere");
    EXPECT_EQ(missing.resp.status, 204);
    EXPECT_EQ(missing.resp.body, "");
}

TEST(Router, RefusesConflictingAndMalformedRoutes) {
    struct Case {
        std::string_view name;
        // A plain function pointer is enough, because the lambdas below capture nothing.
        void (*build)(Engine&);
    };
    // A catch-all claims everything below its prefix, so it tolerates no sibling, not even the
    // bare "/s/". A static folder is bound by the same rule: it clashes with a second folder on
    // its path, with a file route inside it and, when mounted at the root, with /api. Parameters
    // at one position must share a name, and a wildcard must fill a whole segment.
    const Case kCases[] = {
        {"same route twice",
         [](Engine& e) {
             e.GET("/a", named("1"));
             e.GET("/a", named("2"));
         }},
        {"parameter names differ",
         [](Engine& e) {
             e.GET("/m/:id/run", named("1"));
             e.GET("/m/:machineId/top", named("2"));
         }},
        {"catch-all beside a static route",
         [](Engine& e) {
             e.GET("/s/index", named("1"));
             e.GET("/s/*filepath", named("2"));
         }},
        {"static route beside a catch-all",
         [](Engine& e) {
             e.GET("/s/*filepath", named("1"));
             e.GET("/s/", named("2"));
         }},
        {"catch-all not last", [](Engine& e) { e.GET("/s/*filepath/x", named("1")); }},
        {"unnamed parameter", [](Engine& e) { e.GET("/s/:", named("1")); }},
        {"wildcard inside a segment", [](Engine& e) { e.GET("/s/a:b", named("1")); }},
        {"static folder with a parameter", [](Engine& e) { e.Static("/s/:x", "/tmp"); }},
        {"static folder with a star", [](Engine& e) { e.Static("/s*", "/tmp"); }},
        {"static file with a parameter", [](Engine& e) { e.StaticFile("/f/:x", "/tmp/f"); }},
        {"static folders on one path",
         [](Engine& e) {
             e.Static("/s", "/tmp/a");
             e.Static("/s", "/tmp/b");
         }},
        {"static file inside a static folder",
         [](Engine& e) {
             e.Static("/s", "/tmp/a");
             e.StaticFile("/s/favicon.ico", "/tmp/f");
         }},
        {"static folder at the root beside the API",
         [](Engine& e) {
             e.GET("/api", named("1"));
             e.Static("/", "/tmp/a");
         }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new engine, since routes left over from an earlier case could cause a
        // conflict of their own.
        Engine engine(RunMode::Release);
        EXPECT_THROW(c.build(engine), RouteError);
    }
}

TEST(Router, SameStaticRouteOnOtherMethodsIsNoConflict) {
    Engine engine(RunMode::Release);
    engine.GET("/m/:id", named("get"));
    // Conflicts are judged per method: :id and :other share a position here, which would be
    // refused if both were GET routes. Each method also reports its own parameter name.
    EXPECT_NO_THROW(engine.POST("/m/:other", named("post")));
    EXPECT_NO_THROW(engine.GET("/m", named("plain")));
    EXPECT_EQ(serve(engine, "POST", "/m/3").resp.body, "post other=3");
}

TEST(RunMode, ParsesTheServerModel) {
    // An empty model means Debug. Other values must match exactly: the list below shows that
    // neither a capital letter nor a leading blank is forgiven.
    EXPECT_EQ(ParseRunMode(""), RunMode::Debug);
    EXPECT_EQ(ParseRunMode("debug"), RunMode::Debug);
    EXPECT_EQ(ParseRunMode("release"), RunMode::Release);
    EXPECT_EQ(ParseRunMode("test"), RunMode::Test);
    for (std::string_view bad : {"production", "Release", " debug"}) {
        SCOPED_TRACE(bad);
        try {
            ParseRunMode(bad);
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& e) {
            // The message has to quote the rejected value, so that the wrong setting can be
            // recognised from the error alone.
            EXPECT_NE(std::string(e.what()).find(std::string(bad)), std::string::npos) << e.what();
        }
    }
}

TEST(RunMode, DebugModePrintsRoutesAndReleaseModeNothing) {
    // Capturing starts before the engine is built, so output from its constructor is included as
    // well as the route lines.
    testing::internal::CaptureStdout();
    {
        Engine engine(RunMode::Debug);
        engine.GET("/api/accounts", named("list"));
    }
    std::string debug = testing::internal::GetCapturedStdout();
    EXPECT_NE(debug.find("debug"), std::string::npos) << debug;
    // The method is padded to a fixed width, "GET" and four blanks making seven columns. The
    // handler count below is 1 because no middleware was added.
    EXPECT_NE(debug.find("GET    /api/accounts"), std::string::npos) << debug;
    EXPECT_NE(debug.find("(1 handlers)"), std::string::npos) << debug;

    testing::internal::CaptureStdout();
    for (RunMode quiet : {RunMode::Release, RunMode::Test}) {
        Engine engine(quiet);
        engine.GET("/api/accounts", named("list"));
    }
    // One capture spans both quiet modes, so a single line printed by either would fail the test.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace base::webx
