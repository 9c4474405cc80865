// The cluster the other cluster tests stand on: three Galera nodes that replicate to each
// other, and three instances, each on its own node, that accept each other's tokens.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/cluster_instances.h"
#include "tests/support/galera_cluster.h"
#include "tests/support/test_token.h"

namespace {

using tests::support::ClusterInstances;
using tests::support::GaleraCluster;
using tests::support::SharedGaleraCluster;

// Checks the database layer first and the HTTP layer second: a row written through node 0 is read
// back on each node, then through each instance with a single token that none of them issued.
constexpr std::string_view kDb = "opsconsole_cluster_fixture";

TEST(ClusterFixture, NodesReplicateAndInstancesShareTokens) {
    GaleraCluster& cluster = SharedGaleraCluster();
    // SHOW STATUS returns name and value, so column 1 holds the node count as text.
    auto size = cluster.QueryOnNode(2, "SHOW STATUS LIKE 'wsrep_cluster_size'", "mysql");
    ASSERT_EQ(size.size(), 1U);
    EXPECT_EQ(size[0][1], "3");

    cluster.CreateDatabase(kDb, tests::support::Schema::Load);
    cluster.Node(0).ExecAsRoot(
        "INSERT INTO t_account (id, create_time, username, password, status) "
        "VALUES (41, UTC_TIMESTAMP(), 'fixture-user', 'pw', 1)",
        kDb);
    // There is no retry here, so the row has to be visible at the first read on each node.
    for (std::size_t i = 0; i < GaleraCluster::kNodes; ++i) {
        auto rows = cluster.QueryOnNode(i, "SELECT username FROM t_account WHERE id = 41", kDb);
        ASSERT_EQ(rows.size(), 1U) << "node " << i;
        EXPECT_EQ(rows[0][0], "fixture-user");
    }

    ClusterInstances instances(cluster, kDb);
    // Made for account 41, the row inserted above, with the key that the instances share.
    const std::string token =
        tests::support::TestToken(41, "fixture-user", ClusterInstances::kTokenKey);
    for (std::size_t i = 0; i < ClusterInstances::kInstances; ++i) {
        auto answer = instances.At(i).Fetch("GET", "/api/accounts", {}, {{"Authorization", token}});
        EXPECT_EQ(answer.Status, 200) << "instance " << i;
        EXPECT_NE(answer.Body.find("fixture-user"), std::string::npos) << answer.Body;
    }
}

}  // namespace
