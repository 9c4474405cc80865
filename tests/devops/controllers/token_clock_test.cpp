// Token revocation across instances and zones, through real server processes on one MariaDB:
// the issuing time of a token and the time of a revocation both come from the database's
// clock, so an instance whose host clock runs 10 s ahead or behind (libfaketime), or whose
// zone is east or west of UTC, refuses and accepts the same tokens as the others.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/mariadb_server.h"
#include "tests/support/server_process.h"
#include "tests/support/test_token.h"

namespace {

using namespace std::chrono_literals;
using tests::support::ServerConfig;
using tests::support::ServerProcess;
using tests::support::SharedMariaDb;

constexpr std::string_view kDb = "opsconsole_token_clock";
constexpr std::string_view kTokenKey = "token-clock-test-key-7a20";

void prepareDatabase() {
    static const bool done = [] {
        SharedMariaDb().CreateDatabase(kDb, tests::support::Schema::Load);
        SharedMariaDb().ExecAsRoot(
            "INSERT INTO t_account (id, username, password, status) VALUES (1, 'boss', 'x', 1);"
            "INSERT INTO t_role (name, account_id) VALUES ('admin', 1)",
            kDb);
        return true;
    }();
    (void)done;
}

// libfaketime's multi-threaded library, when installed.
std::optional<std::string> fakeTimeLibrary() {
    for (const char* path : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1",
                             "/usr/lib/aarch64-linux-gnu/faketime/libfaketimeMT.so.1",
                             "/usr/lib/faketime/libfaketimeMT.so.1"}) {
        if (std::filesystem::exists(path)) {
            return path;
        }
    }
    return std::nullopt;
}

// A server whose wall clock is offset (e.g. "+10s"; empty: the host's) and whose zone is tz.
std::unique_ptr<ServerProcess> startServer(std::string_view offset, std::string_view tz = "UTC") {
    prepareDatabase();
    ServerConfig config;
    config.Mysql = SharedMariaDb().MysqlConfig(kDb);
    config.TokenKey = std::string(kTokenKey);
    config.Environment.push_back("TZ=" + std::string(tz));
    if (!offset.empty()) {
        config.Environment.push_back("LD_PRELOAD=" + *fakeTimeLibrary());
        config.Environment.push_back("FAKETIME=" + std::string(offset));
        // Only the wall clock moves; timers and deadlines keep the host's monotonic clock.
        config.Environment.push_back("FAKETIME_DONT_FAKE_MONOTONIC=1");
    }
    return std::make_unique<ServerProcess>(config);
}

const std::string& adminToken() {
    static const std::string t = tests::support::TestToken(1, "boss", kTokenKey);
    return t;
}

boost::json::object call(const ServerProcess& s, std::string_view method, const std::string& path,
                         std::string_view body = {}, const std::string& token = adminToken()) {
    auto answer = s.Fetch(method, path, body, {{"Authorization", token}});
    return boost::json::parse(answer.Body).as_object();
}

std::string msgOf(const boost::json::object& envelope) {
    return std::string(envelope.at("msg").as_string());
}

// The token of a login, or "" when refused.
std::string login(const ServerProcess& s, std::string_view user, std::string_view password) {
    auto answer = call(
        s, "POST", "/api/accounts/login",
        boost::json::serialize(boost::json::object{{"username", user}, {"password", password}}),
        "");
    if (msgOf(answer) != "success") {
        return "";
    }
    return std::string(answer.at("data").at("token").as_string());
}

bool accepted(const ServerProcess& s, const std::string& token) {
    return call(s, "GET", "/api/admin/me", {}, token).at("code") == 200;
}

template <class F>
bool within(std::chrono::milliseconds timeout, F condition) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

std::string createAccount(const ServerProcess& s, const std::string& user,
                          std::string_view password) {
    SharedMariaDb().ExecAsRoot("DELETE FROM t_account WHERE username = '" + user + "'", kDb);
    auto created = call(
        s, "POST", "/api/admin/accounts",
        boost::json::serialize(boost::json::object{{"username", user}, {"password", password}}));
    EXPECT_EQ(msgOf(created), "success") << boost::json::serialize(created);
    return std::to_string(created.at("data").at("id").to_number<std::uint64_t>());
}

// Every server of servers accepts (or refuses) token.
bool allAccept(const std::vector<const ServerProcess*>& servers, const std::string& token) {
    for (const auto* s : servers) {
        if (!accepted(*s, token)) {
            return false;
        }
    }
    return true;
}
bool allRefuse(const std::vector<const ServerProcess*>& servers, const std::string& token) {
    for (const auto* s : servers) {
        if (accepted(*s, token)) {
            return false;
        }
    }
    return true;
}

class TokenClockTest : public testing::Test {};

TEST_F(TokenClockTest, InstancesWhoseClocksDifferBy10SecondsAgreeOnRevokedTokens) {
    if (!fakeTimeLibrary()) {
        GTEST_SKIP() << "libfaketime is not installed (Debian package faketime)";
    }
    auto plain = startServer("");
    for (std::string_view offset : {"+10s", "-10s"}) {
        SCOPED_TRACE(offset);
        auto skewed = startServer(offset);
        const std::vector<const ServerProcess*> both{plain.get(), skewed.get()};
        const std::string user = std::string("clock") + (offset[0] == '+' ? "-ahead" : "-behind");
        const std::string path =
            "/api/admin/accounts/" + createAccount(*plain, user, "Clock-pw-01");

        // Issued on the skewed host, revoked on the other: refused on both within 5 s.
        const std::string early = login(*skewed, user, "Clock-pw-01");
        ASSERT_FALSE(early.empty());
        ASSERT_TRUE(allAccept(both, early));
        ASSERT_EQ(msgOf(call(*plain, "PUT", path, R"({"password":"Clock-pw-02"})")), "success");
        // Logins right after the change, through either instance, give tokens both accept.
        const std::string fromSkewed = login(*skewed, user, "Clock-pw-02");
        const std::string fromPlain = login(*plain, user, "Clock-pw-02");
        ASSERT_FALSE(fromSkewed.empty() || fromPlain.empty());
        EXPECT_TRUE(within(5s, [&] { return allRefuse(both, early); }));
        EXPECT_TRUE(allAccept(both, fromSkewed));
        EXPECT_TRUE(allAccept(both, fromPlain));

        // Revoked on the skewed host this time.
        ASSERT_EQ(msgOf(call(*skewed, "PUT", path, R"({"password":"Clock-pw-03"})")), "success");
        const std::string again = login(*plain, user, "Clock-pw-03");
        EXPECT_TRUE(within(5s, [&] { return allRefuse(both, fromPlain); }));
        EXPECT_TRUE(allAccept(both, again));

        // Disabled: refused by id whatever its issuing time; enabled again: a new login passes.
        const std::string future =
            tests::support::TestToken(std::stoull(path.substr(path.rfind('/') + 1)), user,
                                      kTokenKey, tests::support::NowSeconds() + 60);
        ASSERT_EQ(msgOf(call(*skewed, "PUT", path, R"({"status":0})")), "success");
        EXPECT_TRUE(within(5s, [&] { return allRefuse(both, again) && allRefuse(both, future); }));
        ASSERT_EQ(msgOf(call(*plain, "PUT", path, R"({"status":1})")), "success");
        const std::string enabled = login(*skewed, user, "Clock-pw-03");
        ASSERT_FALSE(enabled.empty());
        EXPECT_TRUE(within(5s, [&] { return allAccept(both, enabled); }));

        // Removed through the skewed host.
        ASSERT_EQ(msgOf(call(*skewed, "DELETE", path)), "success");
        EXPECT_TRUE(within(5s, [&] { return allRefuse(both, enabled); }));
    }
}

TEST_F(TokenClockTest, RevocationHoldsInZonesEastAndWestOfUtc) {
    for (std::string_view tz : {"Asia/Shanghai", "America/New_York"}) {
        SCOPED_TRACE(tz);
        auto s = startServer("", tz);
        const std::string user = tz[0] == 'A' && tz[1] == 's' ? "zone-east" : "zone-west";
        const std::string path = "/api/admin/accounts/" + createAccount(*s, user, "Zone-pw-001");
        const std::string before = login(*s, user, "Zone-pw-001");
        ASSERT_TRUE(accepted(*s, before));
        ASSERT_EQ(msgOf(call(*s, "PUT", path, R"({"password":"Zone-pw-002"})")), "success");
        // West of UTC a revocation written in local time lay in the past and refused nothing;
        // east of it, it lay hours ahead and refused the new password's logins too.
        EXPECT_TRUE(within(5s, [&] { return !accepted(*s, before); }));
        const std::string after = login(*s, user, "Zone-pw-002");
        EXPECT_TRUE(accepted(*s, after));
    }
}

}  // namespace
