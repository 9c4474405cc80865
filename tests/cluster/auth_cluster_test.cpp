// Accounts on three instances, each on its own Galera node: instance 1's host clock runs 10 s
// ahead in a zone east of UTC, instance 2's 10 s behind in a zone west of it (libfaketime);
// every instance still refuses a revoked token within 5 s and accepts the token of a login
// right after the change, and failed logins through any instance count for all of them.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "tests/support/cluster_instances.h"
#include "tests/support/galera_cluster.h"
#include "tests/support/test_token.h"

namespace {

using namespace std::chrono_literals;
using tests::support::ClusterInstances;
using tests::support::GaleraCluster;
using tests::support::ServerProcess;
using tests::support::SharedGaleraCluster;

// The fixture creates the database with one admin account, starts the instances and restarts 1 and
// 2 under a shifted clock, so a test body begins with the skew in place. The tests then drive the
// HTTP API through call() and login(), which read the JSON envelope, and poll with within() for
// whatever needs time to spread. The first test follows two tokens of one account through a
// password change and a status change; the second uses up the failure limit of one name and
// address across the instances.
constexpr std::string_view kDb = "opsconsole_cluster_auth";
// Compared as a whole body: a wrong password and a login blocked by the failure limit must give
// the same bytes, so the caller can't tell them apart.
constexpr std::string_view kRefused = R"({"code":400,"msg":"用户名或密码错误","data":null})";

// Yields the first library path that exists, for x86-64 or arm64, or nothing, which makes SetUp
// skip the test.
std::optional<std::string> fakeTimeLibrary() {
    for (const char* path : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1",
                             "/usr/lib/aarch64-linux-gnu/faketime/libfaketimeMT.so.1"}) {
        if (std::filesystem::exists(path)) {
            return path;
        }
    }
    return std::nullopt;
}

// Names account 1, the admin row that SetUp inserts, and is made here with the instances' own key,
// so no login is spent on it.
const std::string& adminToken() {
    static const std::string t = tests::support::TestToken(1, "boss", ClusterInstances::kTokenKey);
    return t;
}

// Returns the parsed envelope whatever the HTTP status was; a body that is not a JSON object
// throws and fails the test.
boost::json::object call(ServerProcess& s, std::string_view method, const std::string& path,
                         std::string_view body = {}, const std::string& token = adminToken(),
                         const std::string& from = {}) {
    tests::support::HttpHeaders headers{{"Authorization", token}};
    if (!from.empty()) {
        headers.emplace_back("X-Forwarded-For", from);
    }
    return boost::json::parse(s.Fetch(method, path, body, headers).Body).as_object();
}

std::string loginBody(std::string_view user, std::string_view password) {
    return boost::json::serialize(boost::json::object{{"username", user}, {"password", password}});
}

// The token of a login, or "" when refused.
std::string login(ServerProcess& s, std::string_view user, std::string_view password) {
    auto answer = call(s, "POST", "/api/accounts/login", loginBody(user, password), "");
    // The token is read after the code check because a refusal carries "data":null, on which
    // at("token") would throw.
    return answer.at("code") == 200 ? std::string(answer.at("data").at("token").as_string()) : "";
}

// Tests the condition before the deadline, so it runs at least once, and a condition that turns
// true during a slow last call still counts. The steady clock keeps the wait independent of
// wall-clock changes.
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

class AuthClusterTest : public testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test body does not run, so instances_ may stay
        // null here.
        if (!fakeTimeLibrary()) {
            GTEST_SKIP() << "libfaketime is not installed (Debian package faketime)";
        }
        GaleraCluster& cluster = SharedGaleraCluster();
        cluster.CreateDatabase(kDb, tests::support::Schema::Load);
        cluster.Node(0).ExecAsRoot(
            "INSERT INTO t_account (id, username, password, status) VALUES (1, 'boss', 'x', 1);"
            "INSERT INTO t_role (name, account_id) VALUES ('admin', 1)",
            kDb);
        instances_ = std::make_unique<ClusterInstances>(
            cluster, kDb,
            "login-failures-per-user: 3\nlogin-failures-per-address: 50\n"
            "trusted-proxies: [127.0.0.1]\n");
        // Instance 0 keeps the host's time. Instances 1 and 2 end up 20 s apart, four times the 5
        // s a revocation may take, so comparing raw host times would show.
        const struct {
            std::size_t instance;
            std::string_view offset, zone;
        } kSkews[] = {{1, "+10s", "Asia/Shanghai"}, {2, "-10s", "America/New_York"}};
        for (const auto& skew : kSkews) {
            // Must be a reference into the stored configuration: the entries pushed here take
            // effect when Restart starts the process again.
            auto& env = instances_->Config(skew.instance).Environment;
            env.push_back("LD_PRELOAD=" + *fakeTimeLibrary());
            env.push_back("FAKETIME=" + std::string(skew.offset));
            // Leaves the monotonic clock real, so the skew applies to the wall clock and not to
            // timeouts measured on steady time.
            env.push_back("FAKETIME_DONT_FAKE_MONOTONIC=1");
            env.push_back("TZ=" + std::string(skew.zone));
            instances_->Restart(skew.instance);
        }
    }

    // True when all instances agree with the expectation, so passing false is not the negation of
    // passing true. If instances 0 and 1 refuse a token and 2 accepts it, both calls return false.
    bool everyInstance(const std::string& token, bool accepted) {
        for (std::size_t i = 0; i < ClusterInstances::kInstances; ++i) {
            if ((call(instances_->At(i), "GET", "/api/admin/me", {}, token).at("code") == 200) !=
                accepted) {
                return false;
            }
        }
        return true;
    }

    std::unique_ptr<ClusterInstances> instances_;
};

TEST_F(AuthClusterTest, RevocationHoldsOnEveryNodeWhateverTheHostClocks) {
    auto& ahead = instances_->At(1);
    auto& behind = instances_->At(2);
    auto created =
        call(instances_->At(0), "POST", "/api/admin/accounts", loginBody("skewed", "Skewed-pw-01"));
    ASSERT_EQ(created.at("msg"), "success") << boost::json::serialize(created);
    const std::string path = "/api/admin/accounts/" +
                             std::to_string(created.at("data").at("id").to_number<std::uint64_t>());

    std::string early;
    // The lambda stores each attempt in early, so the token that ended the wait is the one kept.
    ASSERT_TRUE(
        within(5s, [&] { return !(early = login(ahead, "skewed", "Skewed-pw-01")).empty(); }));
    // The old token has to be accepted everywhere first; otherwise its refusal later would prove
    // nothing about the password change.
    ASSERT_TRUE(within(5s, [&] { return everyInstance(early, true); }));
    ASSERT_EQ(call(behind, "PUT", path, R"({"password":"Skewed-pw-02"})").at("msg"), "success");
    // At once on another node: the login reads after the cluster's writes.
    const std::string fresh = login(ahead, "skewed", "Skewed-pw-02");
    ASSERT_FALSE(fresh.empty());
    EXPECT_TRUE(within(5s, [&] { return everyInstance(early, false); }));
    // Not polled: once the old token is refused, the new one of the same account must already pass
    // on every instance, although a clock 10 s behind took the change and one 10 s ahead issued
    // the token.
    EXPECT_TRUE(everyInstance(fresh, true));

    // The other direction: the instance whose clock runs ahead now makes the change, and the slow
    // one has to honour it too.
    ASSERT_EQ(call(ahead, "PUT", path, R"({"status":0})").at("msg"), "success");
    EXPECT_TRUE(within(5s, [&] { return everyInstance(fresh, false); }));
}

TEST_F(AuthClusterTest, FailedLoginsThroughAnyInstanceCountForAll) {
    instances_->At(0).Fetch("POST", "/api/admin/accounts", loginBody("shared", "Shared-pw-01"),
                            {{"Authorization", adminToken()}});
    for (std::size_t i = 0; i < ClusterInstances::kInstances; ++i) {
        auto answer =
            instances_->At(i).Fetch("POST", "/api/accounts/login", loginBody("shared", "wrong"),
                                    {{"X-Forwarded-For", "198.51.100.61"}});
        EXPECT_EQ(answer.Body, kRefused);
    }
    // The pair's failures, counted on any node, refuse it unchecked on every instance, while
    // the name still logs in from another address.
    for (std::size_t i = 0; i < ClusterInstances::kInstances; ++i) {
        SCOPED_TRACE(i);
        // The body looks the same for both kinds of refusal, so the instance's own log line shows
        // that the limit was applied. Each poll sends another login to give it the chance to write
        // one.
        EXPECT_TRUE(within(5s, [&] {
            instances_->At(i).Fetch("POST", "/api/accounts/login", loginBody("shared", "wrong"),
                                    {{"X-Forwarded-For", "198.51.100.61"}});
            return instances_->At(i).Stderr().find(
                       R"(too many failed logins (user "shared", address 198.51.100.61))") !=
                   std::string::npos;
        }));
    }
    // Even the right password is refused from the blocked address.
    EXPECT_EQ(instances_->At(1)
                  .Fetch("POST", "/api/accounts/login", loginBody("shared", "Shared-pw-01"),
                         {{"X-Forwarded-For", "198.51.100.61"}})
                  .Body,
              kRefused);
    auto own =
        instances_->At(2).Fetch("POST", "/api/accounts/login", loginBody("shared", "Shared-pw-01"),
                                {{"X-Forwarded-For", "198.51.100.62"}});
    EXPECT_NE(own.Body.find(R"("code":200)"), std::string::npos) << own.Body;
}

}  // namespace
