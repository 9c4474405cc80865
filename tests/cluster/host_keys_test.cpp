// Host keys in the database (server.host-keys: database): a key approved once, through one
// instance, is trusted by every instance, with no known-hosts file anywhere.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>

#include "tests/cluster/cluster_checks.h"
#include "tests/devops/controllers/request_text.h"
#include "tests/support/cluster_instances.h"
#include "tests/support/galera_cluster.h"
#include "tests/support/ssh_server.h"
#include "tests/support/test_token.h"

namespace {

using tests::support::ClusterInstances;
using tests::support::GaleraCluster;
using tests::support::SharedGaleraCluster;

// Runs a command on one SSH machine through each instance while its key is unapproved, approves
// the key through instance 0, and expects the same command to work through all of them. The
// fingerprint makes a round trip: the GET shows it, the POST sends it back, and the database row
// must hold it. The failing round comes first, since it shows that the approval is what lets the
// later runs through.
constexpr std::string_view kDb = "opsconsole_cluster_host_keys";

TEST(ClusterHostKeys, AKeyApprovedOnceIsTrustedByEveryInstance) {
    if (auto why = tests::support::SshdSkipReason()) {
        GTEST_SKIP() << *why;
    }
    GaleraCluster& cluster = SharedGaleraCluster();
    auto& sshd = tests::support::SharedSshd();
    cluster.CreateDatabase(kDb, tests::support::Schema::Load);
    // Account 3 gets the admin role for the host-key routes, and its name is expected later in
    // approved_by.
    cluster.Node(0).ExecAsRoot(
        "INSERT INTO t_account (id, create_time, username, password, status) VALUES "
        "(3, UTC_TIMESTAMP(), 'keeper', 'x', 1); "
        "INSERT INTO t_role (name, account_id) VALUES ('admin', 3); " +
            tests::cluster::InsertMachineAt(sshd, 8, "web"),
        kDb);
    ClusterInstances instances(cluster, kDb, "host-keys: database\n");
    const tests::support::HttpHeaders auth = {
        {"Authorization", tests::support::TestToken(3, "keeper", ClusterInstances::kTokenKey)}};
    const std::string run = "/api/machines/8/run?cmd=" + tests::controllers::UrlEscape("echo hi");

    for (std::size_t i = 0; i < ClusterInstances::kInstances; ++i) {
        // A missing "hi" shows that the command gave no output. This round also leaves a fresh
        // failure in every instance, which the wait further down has to outlast.
        EXPECT_EQ(instances.At(i).Fetch("GET", run, {}, auth).Body.find("hi"), std::string::npos);
    }
    auto shown = instances.At(0).Fetch("GET", "/api/admin/machines/8/host-key", {}, auth);
    auto data = boost::json::parse(shown.Body).at("data").as_object();
    EXPECT_EQ(data.at("known").as_string(), "none") << shown.Body;
    const std::string fingerprint(data.at("fingerprint").as_string());
    auto approved = instances.At(0).Fetch("POST", "/api/admin/machines/8/host-key",
                                          R"({"fingerprint":")" + fingerprint + R"("})", auth);
    EXPECT_NE(approved.Body.find("\"code\":200"), std::string::npos) << approved.Body;

    // Read on node 2 although instance 0 took the approval, so the row must have replicated; one
    // key gives one row.
    auto rows = cluster.QueryOnNode(2, "SELECT fingerprint, approved_by FROM t_host_key", kDb);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0][0], fingerprint);
    EXPECT_EQ(rows[0][1], "keeper");
    for (std::size_t i = 0; i < ClusterInstances::kInstances; ++i) {
        // An instance that failed a moment ago answers with that failure for a while
        // (server.ssh-failure-cache, 5 s by default).
        std::string body;
        // The 8 s limit leaves about 3 s beyond the cached failure.
        EXPECT_TRUE(tests::cluster::Eventually(
            [&] {
                body = instances.At(i).Fetch("GET", run, {}, auth).Body;
                return body.find("hi") != std::string::npos;
            },
            std::chrono::seconds(8)))
            << "instance " << i << body;
        // The answer was "none" before the approval; "same" means the stored key matches the one
        // the host presents.
        auto again = instances.At(i).Fetch("GET", "/api/admin/machines/8/host-key", {}, auth);
        EXPECT_NE(again.Body.find("\"known\":\"same\""), std::string::npos) << again.Body;
    }
}

}  // namespace
