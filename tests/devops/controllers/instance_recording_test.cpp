// The route other instances fetch recordings through, on a real server process over a real
// MariaDB: only a call signed with the shared token key, for this instance, this path and the
// database's present moment passes, once; it answers the file's whole lines, outside the
// envelope and without an operation-log entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/ctx/instance_call.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/server_process.h"
#include "tests/support/test_env.h"

namespace {

using base::ctx::InstanceCallKey;
using base::ctx::SignInstanceCall;
using tests::support::ServerConfig;
using tests::support::ServerProcess;
using tests::support::SharedMariaDb;

constexpr std::string_view kDb = "opsconsole_instance_recording";
constexpr std::string_view kTokenKey = "instance-call-test-token-key-8c31";
constexpr std::string_view kInstance = "rec-instance-a";
constexpr std::string_view kEvents =
    "{\"version\": 2, \"width\": 80, \"height\": 24}\n[0.1, \"o\", \"hello\"]\n";

// The server is declared after the directory's path, so it is destroyed first. The path is a plain
// string and removes nothing when it goes.
struct Served {
    std::string dir = tests::support::MakeTempDir("opsconsole-instance-recordings");
    std::unique_ptr<ServerProcess> server;
};

Served& served() {
    // Runs once, at the first call, and the order inside counts: the schema and the recording must
    // exist before the server process starts on them.
    static Served s = [] {
        SharedMariaDb().CreateDatabase(kDb, tests::support::Schema::Load);
        Served x;
        // The last event is still being written.
        std::ofstream(x.dir + "/a.cast") << kEvents << "[0.2, \"o\", \"hal";
        // The advertised address is given without a port, so that the last check of the test can
        // show that the server adds its own.
        ServerConfig config;
        config.Mysql = SharedMariaDb().MysqlConfig(kDb);
        config.TokenKey = std::string(kTokenKey);
        config.ExtraServerYaml = "recordings: \"" + x.dir + "\"\ninstance-name: \"" +
                                 std::string(kInstance) + "\"\nadvertise-address: 127.0.0.1\n";
        x.server = std::make_unique<ServerProcess>(config);
        return x;
    }();
    return s;
}

// Unix seconds by the database's clock, since that is the clock a call's time is judged by. Both
// sides of the difference are in UTC, so the session's time zone does not enter into it.
std::int64_t databaseNow() {
    return std::stoll(*SharedMariaDb().QueryAsRoot(
        "SELECT TIMESTAMPDIFF(SECOND, '1970-01-01 00:00:00', UTC_TIMESTAMP())")[0][0]);
}

tests::support::HttpHeaders signedHeaders(const base::ctx::SignedInstanceCall& call) {
    return {{std::string(base::ctx::kInstanceCallTimeHeader), call.Time},
            {std::string(base::ctx::kInstanceCallNonceHeader), call.Nonce},
            {std::string(base::ctx::kInstanceCallSignatureHeader), call.Signature}};
}

TEST(InstanceRecordingTest, OnlyARightlySignedCallGetsTheFileOnce) {
    ServerProcess& server = *served().server;
    const std::string key = InstanceCallKey(kTokenKey);
    const std::string path = "/internal/recordings/a.cast";
    const std::int64_t now = databaseNow();
    struct Case {
        const char* name;
        base::ctx::SignedInstanceCall call;
        std::string target;
        int status;
        std::string body;
    };
    // Signed once and used in two cases, so the second call carries the same time, nonce and
    // signature as the first.
    const auto good = SignInstanceCall(key, "GET", path, kInstance, now);
    // The order matters at the top: the replay is refused only because the case before it has
    // already spent the nonce. The stale call is correctly signed but 120 s old. The two 404 cases
    // are rightly signed for their own paths, so they pass the signature check and fail on the
    // file name alone.
    const Case cases[] = {
        {"signed", good, path, 200, std::string(kEvents)},
        {"the same call again", good, path, 403, "replayed"},
        {"another key", SignInstanceCall(InstanceCallKey("x-key"), "GET", path, kInstance, now),
         path, 403, "bad signature"},
        {"stale", SignInstanceCall(key, "GET", path, kInstance, now - 120), path, 403, "stale"},
        {"tampered path",
         SignInstanceCall(key, "GET", "/internal/recordings/b.cast", kInstance, now), path, 403,
         "bad signature"},
        {"for another instance", SignInstanceCall(key, "GET", path, "rec-instance-b", now), path,
         403, "bad signature"},
        {"unsigned", {}, path, 403, "unsigned"},
        {"no such file",
         SignInstanceCall(key, "GET", "/internal/recordings/none.cast", kInstance, now),
         "/internal/recordings/none.cast", 404, ""},
        {"a name the server never gives",
         SignInstanceCall(key, "GET", "/internal/recordings/.hidden", kInstance, now),
         "/internal/recordings/.hidden", 404, ""},
    };
    // An empty signature stands for the unsigned case, which sends none of the three headers
    // rather than empty ones.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = server.Fetch(
            "GET", c.target, {},
            c.call.Signature.empty() ? tests::support::HttpHeaders{} : signedHeaders(c.call));
        EXPECT_EQ(a.Status, c.status) << a.Body;
        EXPECT_EQ(a.Body, c.body);
    }
    // None of these calls is an operation-log entry; the server's own login attempt is.
    server.Fetch("POST", "/api/accounts/login", "");
    // The login entry serves as a marker: once it can be read, the wait is over. It may appear
    // after the login's answer, hence up to 200 looks 25 ms apart, about 5 s in all.
    std::string paths;
    for (int i = 0; i < 200 && paths.find("/api/accounts/login") == std::string::npos; ++i) {
        // Each look reads the whole table again, so the text of the previous look has to go or
        // paths would be doubled.
        paths.clear();
        for (const auto& row :
             SharedMariaDb().QueryAsRoot("SELECT path FROM t_operation_log ORDER BY id", kDb)) {
            paths += *row[0] + "\n";
        }
        if (paths.find("/api/accounts/login") == std::string::npos) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    // Equality, not a search: an entry left by one of the recording calls above would stand before
    // the login's and fail this.
    EXPECT_EQ(paths, "/api/accounts/login\n");
    // Where the others reach it, on its own port.
    auto address = SharedMariaDb().QueryAsRoot(
        "SELECT advertise_address FROM t_instance WHERE name = '" + std::string(kInstance) + "'",
        kDb);
    // Fatal, because the next line indexes the first row.
    ASSERT_EQ(address.size(), 1U);
    EXPECT_EQ(*address[0][0], "127.0.0.1:" + std::to_string(server.Port()));
}

}  // namespace
