/*
 * Runs a real server over a prepared directory tree and checks its raw HTTP answers for static
 * files. The suite builds the tree and the server once, and the tests only send requests, so they
 * share state without depending on their order. They cover which paths are served, redirected or
 * refused, how HEAD and conditional requests behave, and which security, compression and caching
 * headers go with each answer.
 */
#include "base/webx/file_server.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "base/webx/router.h"
#include "tests/support/local_server.h"
#include "tests/support/test_env.h"

namespace base::webx {
namespace {

namespace fs = std::filesystem;
using tests::support::RawConnection;
using tests::support::RawFetch;
using tests::support::RawRequest;
using tests::support::ReadMode;

// Creates the parent directories first, since an ofstream does not make them and would fail
// without a word. Binary mode keeps the bytes exactly as given.
void writeFile(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// root/ holds the served files; outside/ lies next to it and must never be reachable.
class StaticFiles : public testing::Test {
  protected:
    // Runs once for the suite. Relative symlink targets count from the directory that holds the
    // link, so links in root/ climb one level to reach outside/, and the one in root/assets/
    // climbs two.
    static void SetUpTestSuite() {
        dir_ = new fs::path(tests::support::MakeTempDir("opsconsole-static"));
        const fs::path root = *dir_ / "root";
        writeFile(root / "index.html", "<h1>home</h1>");
        writeFile(root / "app.css", "body{}");
        writeFile(root / "sub" / "index.html", "<h1>sub</h1>");
        // The explicit length keeps the leading zero byte; without it the string would be empty.
        writeFile(root / "font.woff2", std::string("\0\1\2", 3));
        writeFile(root / "real" / "inside.txt", "inside");
        fs::create_directories(root / "empty");
        writeFile(*dir_ / "outside" / "secret.txt", "secret");
        writeFile(*dir_ / "favicon.ico", "icon");
        fs::create_directory_symlink("../outside", root / "escape");
        fs::create_symlink("../outside/secret.txt", root / "escape.txt");
        // This link stays within the root and is served, unlike the two escape links above.
        fs::create_symlink("real/inside.txt", root / "alias.txt");
        writeFile(root / "assets" / "main-CUTUMW4J.js", "console.log(1)");
        writeFile(root / "assets" / "main-CUTUMW4J.js.gz", kGzipped);
        writeFile(root / "assets" / "chunk-2CKMNK2Z.js", "export{}");
        writeFile(root / "assets" / "notes-overview.txt", "notes");
        writeFile(root / "pages" / "index.html", "<p>page</p>");
        writeFile(root / "pages" / "index.html.gz", kGzipped);
        writeFile(*dir_ / "outside" / "leak.js.gz", "secret");
        // leak.js itself is an ordinary file in the root; only its compressed copy leads outside,
        // so the server must fall back to the plain one.
        fs::create_symlink("../../outside/leak.js.gz", root / "assets" / "leak.js.gz");
        writeFile(root / "assets" / "leak.js", "plain");

        auto engine = std::make_unique<Engine>(RunMode::Release);
        engine->Static("/static", root.string());
        engine->StaticFile("/favicon.ico", (*dir_ / "favicon.ico").string());
        // The route exists but its file is never created, so the request reaches the file handler
        // and must still end in 404.
        engine->StaticFile("/gone.ico", (*dir_ / "gone.ico").string());
        engine->GET("/api/ping", [](RouterCtx& ctx) {
            ctx.Resp.SetHeader("Content-Type", "application/json; charset=utf-8");
            ctx.Resp.body = R"({"code":200,"msg":"success","data":null})";
        });
        server_ = new tests::support::LocalServer(std::move(engine));
    }
    // The server goes first, so that it is not running while its files are deleted.
    static void TearDownTestSuite() {
        delete server_;
        fs::remove_all(*dir_);
        delete dir_;
    }
    static int port() { return server_->Port(); }

    // Bytes of a gzip stream (the server sends them as they are).
    static constexpr std::string_view kGzipped{"\x1f\x8b\x08\x00gz", 6};
    // Pointers, because the suite's set-up and tear-down decide when the objects live, not static
    // initialization.
    static inline fs::path* dir_ = nullptr;
    static inline tests::support::LocalServer* server_ = nullptr;
};

TEST_F(StaticFiles, ServesFilesAndDirectoryIndexes) {
    struct Case {
        std::string_view target;
        int status;
        std::string_view body, contentType;
    };
    // /static/real/../app.css names a file that exists, yet gives 404: a path with .. is refused
    // rather than resolved. A directory without an index.html gives 404 too, not a listing.
    const Case kCases[] = {
        {"/static/app.css", 200, "body{}", "text/css; charset=utf-8"},
        {"/static/", 200, "<h1>home</h1>", "text/html; charset=utf-8"},
        {"/static/sub/", 200, "<h1>sub</h1>", "text/html; charset=utf-8"},
        {"/static/font.woff2", 200, std::string_view("\0\1\2", 3), "font/woff2"},
        {"/static/alias.txt", 200, "inside", "text/plain; charset=utf-8"},
        {"/static/real/../app.css", 404, "", ""},
        {"/favicon.ico", 200, "icon", "image/vnd.microsoft.icon"},
        {"/static/missing.txt", 404, "", ""},
        {"/static/empty/", 404, "", ""},
        {"/gone.ico", 404, "", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.target);
        auto answer = RawFetch(port(), RawRequest("GET", c.target));
        EXPECT_EQ(answer.Status, c.status);
        EXPECT_EQ(answer.Body, c.body);
        EXPECT_EQ(answer.Header("Content-Type").value_or(""), c.contentType);
    }
}

TEST_F(StaticFiles, NeverServesAnythingOutsideTheRoot) {
    // The ways out tried here are plain and percent-encoded dots and slashes, a linked directory,
    // a linked file, an encoded zero byte that would cut a C string short at app.css, and a
    // doubled slash. The last leaves "/etc/passwd" as the rest of the path, and joining an
    // absolute path to an fs::path replaces the root altogether.
    constexpr std::string_view kTargets[] = {
        "/static/../outside/secret.txt",
        "/static/%2e%2e/outside/secret.txt",
        "/static/%2E%2E%2Foutside%2Fsecret.txt",
        "/static/sub/..%2f..%2foutside/secret.txt",
        "/static/escape/secret.txt",
        "/static/escape.txt",
        "/static/app.css%00.png",
        "/static//etc/passwd",
    };
    for (auto target : kTargets) {
        SCOPED_TRACE(target);
        auto answer = RawFetch(port(), RawRequest("GET", target));
        // The same empty 404 as for a missing file, so the answer does not reveal that something
        // lies there.
        EXPECT_EQ(answer.Status, 404);
        EXPECT_EQ(answer.Body, "");
    }
}

TEST_F(StaticFiles, DirectoryWithoutSlashIsRedirected) {
    auto sub = RawFetch(port(), RawRequest("GET", "/static/sub"));
    EXPECT_EQ(sub.Status, 301);
    // The relative form resolves against /static/sub to /static/sub/. Without the slash, a browser
    // would resolve the page's relative links against /static/ instead.
    EXPECT_EQ(sub.Header("Location"), "sub/");
    auto root = RawFetch(port(), RawRequest("GET", "/static"));
    EXPECT_EQ(root.Status, 301);
    EXPECT_EQ(root.Header("Location"), "/static/");
}

TEST_F(StaticFiles, HeadAnswersHeadersWithoutBody) {
    RawConnection conn(port());
    conn.Send("HEAD /static/app.css HTTP/1.1\r\nHost: t\r\n\r\n");
    // Only the headers may be read here: Content-Length announces the 6 bytes of "body{}", and a
    // reader that trusted it would wait for a body that does not come.
    auto head = conn.Read(ReadMode::HeadersOnly);
    EXPECT_EQ(head.Status, 200);
    EXPECT_EQ(head.Header("Content-Length"), "6");
    EXPECT_EQ(head.Header("Content-Type"), "text/css; charset=utf-8");
    // Had the body been sent, it would now be read as the next answer's status line.
    conn.Send("GET /static/app.css HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
    auto get = conn.Read();
    EXPECT_EQ(get.Status, 200);
    EXPECT_EQ(get.Body, "body{}");
}

TEST_F(StaticFiles, UnchangedFileAnswers304) {
    auto first = RawFetch(port(), RawRequest("GET", "/static/app.css"));
    auto modified = first.Header("Last-Modified");
    ASSERT_TRUE(modified);
    // Sends the server's own Last-Modified value back unchanged, so the test depends on neither
    // the clock nor the file's date.
    auto again = RawFetch(
        port(), RawRequest("GET", "/static/app.css", "If-Modified-Since: " + *modified + "\r\n"));
    EXPECT_EQ(again.Status, 304);
    EXPECT_EQ(again.Body, "");
}

TEST_F(StaticFiles, PageAndAssetsCarryTheSecurityHeaders) {
    const std::string kPolicy =
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
        "img-src 'self' data:; connect-src 'self' ws://127.0.0.1 wss://127.0.0.1; "
        "object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
    // The list takes in a page, an asset, a single file, a 404 and a redirect, since the headers
    // must be on error answers as well as on served files.
    for (std::string_view target :
         {"/static/", "/static/app.css", "/favicon.ico", "/static/missing.txt", "/static/sub"}) {
        SCOPED_TRACE(target);
        auto answer = RawFetch(port(), RawRequest("GET", target));
        EXPECT_EQ(answer.Header("Content-Security-Policy"), kPolicy);
        EXPECT_EQ(answer.Header("X-Frame-Options"), "DENY");
        EXPECT_EQ(answer.Header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(answer.Header("Referrer-Policy"), "no-referrer");
    }
    // A Host that would add a directive leaves the WebSocket to 'self'.
    auto odd = RawFetch(port(), "GET /static/ HTTP/1.1\r\nHost: a; script-src *\r\n\r\n");
    EXPECT_NE(odd.Header("Content-Security-Policy").value_or("").find("connect-src 'self'; "),
              std::string::npos);
    // No * anywhere shows that the text of the Host header did not get into any other directive
    // either.
    EXPECT_EQ(odd.Header("Content-Security-Policy").value_or("").find('*'), std::string::npos);
}

TEST_F(StaticFiles, ApiAnswersAreNotSniffedAndKeepTheirBody) {
    auto answer = RawFetch(port(), RawRequest("GET", "/api/ping"));
    EXPECT_EQ(answer.Body, R"({"code":200,"msg":"success","data":null})");
    EXPECT_EQ(answer.Header("X-Content-Type-Options"), "nosniff");
    // The policy is for pages and assets; an API answer gets nosniff alone, on a 404 as well.
    EXPECT_FALSE(answer.Header("Content-Security-Policy"));
    auto missing = RawFetch(port(), RawRequest("GET", "/api/none"));
    EXPECT_EQ(missing.Status, 404);
    EXPECT_EQ(missing.Header("X-Content-Type-Options"), "nosniff");
}

TEST_F(StaticFiles, GzippedCopiesGoToClientsThatTakeGzip) {
    struct Case {
        std::string_view name, target, acceptEncoding;
        bool gzipped, varies;
    };
    // varies follows whether a usable copy exists, not whether it was sent: main-CUTUMW4J.js
    // answers with Vary even to a client that refuses gzip, so that a shared cache keeps the two
    // forms apart. Without a copy, or with one that leads outside the root, there is one form and
    // no Vary.
    constexpr Case kCases[] = {
        {"takes gzip", "/static/assets/main-CUTUMW4J.js", "gzip, deflate, br", true, true},
        {"takes anything", "/static/assets/main-CUTUMW4J.js", "br, *", true, true},
        {"says nothing", "/static/assets/main-CUTUMW4J.js", "", false, true},
        {"refuses gzip", "/static/assets/main-CUTUMW4J.js", "gzip;q=0, *", false, true},
        {"the page", "/static/pages/", "gzip", true, true},
        {"no copy beside it", "/static/assets/chunk-2CKMNK2Z.js", "gzip", false, false},
        {"a copy outside the root", "/static/assets/leak.js", "gzip", false, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // An empty value means that no Accept-Encoding header is sent at all, which is not the
        // same as sending an empty one.
        const std::string header =
            c.acceptEncoding.empty() ? ""
                                     : "Accept-Encoding: " + std::string(c.acceptEncoding) + "\r\n";
        auto answer = RawFetch(port(), RawRequest("GET", c.target, header));
        EXPECT_EQ(answer.Status, 200);
        // Compares in both directions: the compressed bytes must arrive when wanted and must not
        // arrive otherwise.
        EXPECT_EQ(answer.Body == kGzipped, c.gzipped);
        EXPECT_EQ(answer.Header("Content-Encoding").value_or(""), c.gzipped ? "gzip" : "");
        EXPECT_EQ(answer.Header("Vary").value_or(""), c.varies ? "Accept-Encoding" : "");
        // The type remains that of the original file; only Content-Encoding tells of the
        // compression.
        EXPECT_TRUE(answer.Header("Content-Type")
                        .value_or("")
                        .starts_with(c.target.ends_with(".js") ? "text/javascript" : "text/html"));
    }
    RawConnection conn(port());
    conn.Send(
        "HEAD /static/assets/main-CUTUMW4J.js HTTP/1.1\r\nHost: t\r\nAccept-Encoding: "
        "gzip\r\n\r\n");
    // HEAD must announce the size of the copy a GET would send, 6 bytes here, not the 14 of the
    // plain script.
    EXPECT_EQ(conn.Read(ReadMode::HeadersOnly).Header("Content-Length"),
              std::to_string(kGzipped.size()));
}

TEST_F(StaticFiles, HashedAssetsAreCachedForAYearAndThePageAskedForEachTime) {
    struct Case {
        std::string_view target, cacheControl;
    };
    // A name with a hash may be kept for 365 * 24 * 3600 = 31536000 seconds, as changed content is
    // expected under a new name. notes-overview.txt guards the detection: "overview" has eight
    // characters after a dash, just like CUTUMW4J, but is no hash. Pages keep their name, so they
    // must be asked for again each time.
    constexpr Case kCases[] = {
        {"/static/assets/main-CUTUMW4J.js", "public, max-age=31536000, immutable"},
        {"/static/assets/chunk-2CKMNK2Z.js", "public, max-age=31536000, immutable"},
        {"/static/pages/", "no-cache"},
        {"/static/", "no-cache"},
        {"/static/app.css", ""},
        {"/static/assets/notes-overview.txt", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.target);
        auto answer = RawFetch(port(), RawRequest("GET", c.target, "Accept-Encoding: gzip\r\n"));
        EXPECT_EQ(answer.Status, 200);
        EXPECT_EQ(answer.Header("Cache-Control").value_or(""), c.cacheControl);
    }
    auto first = RawFetch(port(), RawRequest("GET", "/static/assets/chunk-2CKMNK2Z.js"));
    auto again = RawFetch(
        port(),
        RawRequest("GET", "/static/assets/chunk-2CKMNK2Z.js",
                   "If-Modified-Since: " + first.Header("Last-Modified").value_or("") + "\r\n"));
    EXPECT_EQ(again.Status, 304);
    // The 304 has to repeat the caching rule, because a client updates its stored headers from
    // this answer.
    EXPECT_EQ(again.Header("Cache-Control"), "public, max-age=31536000, immutable");
}

}  // namespace
}  // namespace base::webx
