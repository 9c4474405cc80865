// A database node killed under load: the instance on it tells the balancer within 2 s
// (GET /healthz 503), the others stay healthy, an instance that lists every node goes on
// answering from the others, and all is well again once the node has rejoined.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/cluster/cluster_checks.h"
#include "tests/support/cluster_instances.h"
#include "tests/support/galera_cluster.h"
#include "tests/support/server_process.h"
#include "tests/support/test_token.h"

namespace {

using namespace std::chrono_literals;
using tests::cluster::Eventually;
using tests::support::ClusterInstances;
using tests::support::GaleraCluster;
using tests::support::ServerProcess;
using tests::support::SharedGaleraCluster;

constexpr std::string_view kDb = "opsconsole_cluster_failover";
constexpr std::size_t kKilled = 2;

int health(const ServerProcess& s) {
    try {
        return s.Fetch("GET", "/healthz").Status;
    } catch (const std::exception&) {
        return 0;
    }
}

TEST(ClusterFailover, AKilledNodeTakesOnlyItsOwnInstanceOutOfTheBalancer) {
    GaleraCluster& cluster = SharedGaleraCluster();
    cluster.CreateDatabase(kDb, tests::support::Schema::Load);
    ClusterInstances instances(cluster, kDb);
    // A fourth instance that lists every node, the one about to die first.
    tests::support::ServerConfig listing = instances.Config(0);
    listing.WorkDir.clear();
    listing.Mysql.Host = cluster.Node(kKilled).Host() + ":" +
                         std::to_string(cluster.Node(kKilled).Port()) + "," + cluster.Addresses();
    listing.ExtraServerYaml += "instance-name: \"instance-listing\"\n";
    ServerProcess failingOver(listing);

    for (std::size_t i = 0; i < ClusterInstances::kInstances; ++i) {
        auto answer = instances.At(i).Fetch("GET", "/healthz");
        EXPECT_EQ(answer.Status, 200);
        EXPECT_EQ(answer.Body, "ok");
    }
    const std::string token = tests::support::TestToken(1, "failover", ClusterInstances::kTokenKey);
    std::atomic<bool> stop{false};
    std::atomic<int> served{0}, wrong{0};
    std::string wrongSample;
    std::mutex sampleMu;
    std::thread load([&] {
        while (!stop) {
            auto a = failingOver.Fetch("GET", "/api/accounts", {}, {{"Authorization", token}});
            if (a.Status == 200 && a.Body.find("\"code\":200") != std::string::npos) {
                ++served;
            } else {
                ++wrong;
                std::lock_guard lock(sampleMu);
                wrongSample = a.Body;
            }
        }
    });
    ASSERT_TRUE(Eventually([&] { return served > 20; }));

    cluster.Node(kKilled).Kill();
    const auto killedAt = std::chrono::steady_clock::now();
    EXPECT_TRUE(Eventually([&] { return health(instances.At(kKilled)) == 503; }, 2s));
    EXPECT_LE(std::chrono::steady_clock::now() - killedAt, 2s);
    auto sick = instances.At(kKilled).Fetch("GET", "/healthz");
    EXPECT_NE(sick.Body.find("database: "), std::string::npos) << sick.Body;
    EXPECT_EQ(health(instances.At(0)), 200);
    EXPECT_EQ(health(instances.At(1)), 200);
    EXPECT_EQ(health(failingOver), 200);
    const int before = served;
    EXPECT_TRUE(Eventually([&] { return served > before + 50; }));

    cluster.Node(kKilled).Restart();
    EXPECT_TRUE(Eventually([&] { return health(instances.At(kKilled)) == 200; }, 10s));
    stop = true;
    load.join();
    EXPECT_EQ(wrong.load(), 0) << wrongSample;
    // The health route is no request of the console: it leaves no operation-log entry.
    EXPECT_EQ(instances.At(0).Stderr().find("/healthz"), std::string::npos);
}

}  // namespace

namespace {

long spooledLines(const std::string& path) {
    std::ifstream in(path);
    return static_cast<long>(
        std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

// While its node is down an instance keeps its operation log in its spool; killed then, it
// writes the spool into the table when it starts again, and the chain holds.
TEST(ClusterFailover, OperationLogEntriesWaitInTheSpoolEvenAcrossAKill) {
    GaleraCluster& cluster = SharedGaleraCluster();
    constexpr std::string_view kSpoolDb = "opsconsole_cluster_spool";
    cluster.CreateDatabase(kSpoolDb, tests::support::Schema::Load);
    ClusterInstances instances(cluster, kSpoolDb);
    const std::string token = tests::support::TestToken(4, "spooled", ClusterInstances::kTokenKey);
    const std::string spool = instances.WorkDir(kKilled) + "/oplog.spool";
    constexpr int kRequests = 30;

    cluster.Node(kKilled).Kill();
    for (int n = 0; n < kRequests; ++n) {
        auto a =
            instances.At(kKilled).Fetch("GET", "/api/accounts", {}, {{"Authorization", token}});
        EXPECT_EQ(a.Status, 200);  // the envelope says 500; its entry still counts
    }
    EXPECT_TRUE(Eventually([&] { return spooledLines(spool) == kRequests; }, 10s))
        << spooledLines(spool);
    instances.Kill(kKilled);

    cluster.Node(kKilled).Restart();
    instances.Restart(kKilled);
    auto count = [&] {
        auto rows = cluster.QueryOnNode(
            0,
            "SELECT COUNT(*) FROM t_operation_log WHERE writer = 'instance-2' AND uname = "
            "'spooled'",
            kSpoolDb);
        return std::stol(*rows.at(0).at(0));
    };
    EXPECT_TRUE(Eventually([&] { return count() == kRequests; }, 10s)) << count();
    EXPECT_TRUE(Eventually([&] { return spooledLines(spool) == 0; }, 5s));
    auto [out, status] = tests::cluster::AuditVerify(instances.At(kKilled).ConfigPath());
    EXPECT_EQ(status, 0) << out;
}

}  // namespace
