// A machine or a registered database changed or removed through one instance (here by hand,
// on one node) reaches the cached SSH clients and pools of the other instances within 5 s, the
// machine a database is reached through too.
#include <gtest/gtest.h>

#include <string>

#include "tests/cluster/cluster_checks.h"
#include "tests/devops/controllers/request_text.h"
#include "tests/support/cluster_instances.h"
#include "tests/support/galera_cluster.h"
#include "tests/support/ssh_server.h"
#include "tests/support/test_token.h"

namespace {

using namespace std::chrono_literals;
using tests::cluster::Eventually;
using tests::support::ClusterInstances;
using tests::support::GaleraCluster;
using tests::support::SharedGaleraCluster;

// Each test loads the application's schema into a database of its own, so the rows of one test
// cannot disturb the other. The two shop schemas hold just an item table, the data that is read
// through a registered database.
constexpr std::string_view kDb = "opsconsole_cluster_rows";
constexpr std::string_view kShopA = "opsconsole_cluster_shop_a";
constexpr std::string_view kShopB = "opsconsole_cluster_shop_b";
constexpr std::string_view kTunnelDb = "opsconsole_cluster_tunnel_rows";

// Quotes a value for the SQL built by hand in these tests: a single quote is doubled and the whole
// is wrapped in quotes, so it's becomes 'it''s'.
std::string sqlText(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        out += c == '\'' ? std::string("''") : std::string(1, c);
    }
    return out + "'";
}

// Holds what both tests need: a running SSH server as precondition, and a request helper that
// addresses one chosen instance.
class ClusterRowChanges : public testing::Test {
  protected:
    // A skip in SetUp also keeps the test body from running, so SharedSshd() is not reached where
    // no SSH server can be started.
    void SetUp() override {
        if (auto why = tests::support::SshdSkipReason()) {
            GTEST_SKIP() << *why;
        }
    }

    // Asks instance i directly, so the answer comes from that instance's own cached client or
    // pool. It returns just the body, because the checks look for the envelope's code, a message
    // or the output in it.
    std::string get(ClusterInstances& instances, std::size_t i, const std::string& target) {
        return instances.At(i).Fetch("GET", target, {}, {{"Authorization", token_}}).Body;
    }

    // Signed with the key from ClusterInstances, so the same token is used at each instance
    // without a login.
    const std::string token_ =
        tests::support::TestToken(1, "row-watcher", ClusterInstances::kTokenKey);
};

TEST_F(ClusterRowChanges, OtherInstancesDropTheirCachedClientAndPoolWithinFiveSeconds) {
    GaleraCluster& cluster = SharedGaleraCluster();
    auto& sshd = tests::support::SharedSshd();
    cluster.CreateDatabase(kDb, tests::support::Schema::Load);
    // Both schemas get the same table with a different row, so one unchanged statement shows which
    // schema a pool is connected to: "from a" or "from b".
    for (auto [schema, item] : {std::pair{kShopA, "from a"}, std::pair{kShopB, "from b"}}) {
        cluster.CreateDatabase(schema, tests::support::Schema::None);
        cluster.Node(0).ExecAsRoot(
            "CREATE TABLE item (name VARCHAR(32)); INSERT INTO item VALUES (" + sqlText(item) + ")",
            schema);
    }
    const auto& node = cluster.Node(0);
    // Machine 5 is the test SSH server and database 6 is node 0 itself, pointing at shop A at
    // first. Both rows are in place before the instances start.
    cluster.Node(0).ExecAsRoot(
        "INSERT INTO t_machine (id, create_time, name, ip, username, password, port) VALUES (5, "
        "UTC_TIMESTAMP(), 'web', " +
            sqlText(sshd.Host()) + ", " + sqlText(sshd.User()) + ", " + sqlText(sshd.Password()) +
            ", " + std::to_string(sshd.Port()) +
            "); INSERT INTO t_db (id, create_time, name, type, host, port, network, username, "
            "password, `database`) VALUES (6, UTC_TIMESTAMP(), 'shop', 'mysql', '127.0.0.1', " +
            std::to_string(node.Port()) + ", 'tcp', " + sqlText(node.User()) + ", " +
            sqlText(node.Password()) + ", " + sqlText(kShopA) + ")",
        kDb);
    ClusterInstances instances(cluster, kDb, "known-hosts: \"" + sshd.KnownHostsPath() + "\"\n");

    // The command and the statement contain spaces, so they are escaped before they go into the
    // query string.
    const std::string run = "/api/machines/5/run?cmd=" + tests::controllers::UrlEscape("echo hi");
    const std::string select =
        "/api/dbs/6/select?selectSql=" + tests::controllers::UrlEscape("select name from item");
    // Fills the caches: each instance opens its SSH client and its pool from the old rows. Without
    // this pass the later checks could succeed on a first connection made from the new rows, and
    // would show nothing about dropping a cached one.
    for (std::size_t i = 0; i < ClusterInstances::kInstances; ++i) {
        EXPECT_NE(get(instances, i, run).find("hi"), std::string::npos);
        EXPECT_NE(get(instances, i, select).find("from a"), std::string::npos);
    }

    // A new password and another schema, set on node 0 and seen by the others' caches.
    cluster.Node(0).ExecAsRoot(
        "UPDATE t_machine SET password = 'not-the-password' WHERE id = 5; "
        "UPDATE t_db SET `database` = " +
            sqlText(kShopB) + " WHERE id = 6",
        kDb);
    // The SSH server still takes the old password; just the row is wrong. An instance that kept
    // its logged-in client would therefore go on answering code 200, and the failure shows that it
    // connected anew from the changed row.
    for (std::size_t i = 1; i < ClusterInstances::kInstances; ++i) {
        EXPECT_TRUE(Eventually(
            [&] { return get(instances, i, run).find("\"code\":200") == std::string::npos; }, 5s))
            << "instance " << i << ": " << get(instances, i, run);
        // Shop B's row can be read only through a pool opened after the change, since the
        // statement names no schema. This wait has 5 s of its own, begun after the one above has
        // ended.
        EXPECT_TRUE(Eventually(
            [&] { return get(instances, i, select).find("from b") != std::string::npos; }, 5s))
            << "instance " << i << ": " << get(instances, i, select);
    }

    // The right password again, then both rows removed.
    cluster.Node(0).ExecAsRoot(
        "UPDATE t_machine SET password = " + sqlText(sshd.Password()) + " WHERE id = 5", kDb);
    // Shows that an instance recovers once the row is right again, and gives instance 2 a working
    // client before the delete that follows.
    EXPECT_TRUE(
        Eventually([&] { return get(instances, 2, run).find("hi") != std::string::npos; }, 5s));
    cluster.Node(0).ExecAsRoot("DELETE FROM t_machine WHERE id = 5; DELETE FROM t_db WHERE id = 6",
                               kDb);
    for (std::size_t i = 1; i < ClusterInstances::kInstances; ++i) {
        // Looks for the message of a failed client lookup, not merely for a missing code 200, so
        // an unrelated error does not pass.
        EXPECT_TRUE(Eventually(
            [&] { return get(instances, i, run).find("获取客户端错误") != std::string::npos; }, 5s))
            << "instance " << i << ": " << get(instances, i, run);
        // The message says that the database's record does not exist, so the instance must have
        // noticed the missing row instead of answering from its old pool.
        EXPECT_TRUE(Eventually(
            [&] { return get(instances, i, select).find("数据库信息不存在") != std::string::npos; },
            5s))
            << "instance " << i << ": " << get(instances, i, select);
    }
}

// Here the t_db row changes in nothing but the machine its connection runs through. Host, port,
// user and schema stay the same, so a pool judged by those alone would wrongly be kept.
TEST_F(ClusterRowChanges, AnotherMachineToReachADatabaseThroughReachesEveryInstance) {
    GaleraCluster& cluster = SharedGaleraCluster();
    auto& sshd = tests::support::SharedSshd();
    cluster.CreateDatabase(kTunnelDb, tests::support::Schema::Load);
    const auto& node = cluster.Node(0);
    // Machine 8 cannot log in: a database reached through it fails, naming it.
    node.ExecAsRoot(
        "INSERT INTO t_machine (id, create_time, name, ip, username, password, port) VALUES "
        "(7, UTC_TIMESTAMP(), 'inside', " +
            sqlText(sshd.Host()) + ", " + sqlText(sshd.User()) + ", " + sqlText(sshd.Password()) +
            ", " + std::to_string(sshd.Port()) + "), (8, UTC_TIMESTAMP(), 'locked', " +
            sqlText(sshd.Host()) + ", " + sqlText(sshd.User()) + ", 'not-the-password', " +
            std::to_string(sshd.Port()) +
            "); INSERT INTO t_db (id, create_time, name, type, host, port, network, username, "
            "password, `database`, ssh_machine_id) VALUES (9, UTC_TIMESTAMP(), 'inside', "
            "'mysql', '127.0.0.1', " +
            std::to_string(node.Port()) + ", 'tcp', " + sqlText(node.User()) + ", " +
            sqlText(node.Password()) + ", " + sqlText(kTunnelDb) + ", 7)",
        kTunnelDb);
    ClusterInstances instances(cluster, kTunnelDb,
                               "known-hosts: \"" + sshd.KnownHostsPath() + "\"\n");

    const std::string select =
        "/api/dbs/9/select?selectSql=" + tests::controllers::UrlEscape("select 'tunnel' AS n");
    // The statement reads no table, so its result depends on the connection alone. The pass also
    // leaves each instance with a pool through machine 7 before the row is changed.
    for (std::size_t i = 0; i < ClusterInstances::kInstances; ++i) {
        EXPECT_NE(get(instances, i, select).find("tunnel"), std::string::npos)
            << "instance " << i << ": " << get(instances, i, select);
    }
    node.ExecAsRoot("UPDATE t_db SET ssh_machine_id = 8 WHERE id = 9", kTunnelDb);
    for (std::size_t i = 1; i < ClusterInstances::kInstances; ++i) {
        EXPECT_TRUE(Eventually(
            [&] {
                // The message carries the name of machine 8, 'locked', which shows that the
                // instance tried the new way in and did not fail for some other reason.
                return get(instances, i, select).find("machine locked unreachable") !=
                       std::string::npos;
            },
            5s))
            << "instance " << i << ": " << get(instances, i, select);
    }
}

}  // namespace
