// A rolling restart under steady load: each instance in turn gets SIGTERM, stops, starts again
// and is healthy before the next. The clients rotate over the instances as a balancer would,
// sending a request again elsewhere only when an instance being restarted did not take it; no
// answer is wrong, and the operation log's chains hold.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/cluster/cluster_checks.h"
#include "tests/support/cluster_instances.h"
#include "tests/support/galera_cluster.h"
#include "tests/support/http_client.h"
#include "tests/support/test_token.h"

namespace {

using namespace std::chrono_literals;
using tests::cluster::Eventually;
using tests::support::ClusterInstances;
using tests::support::GaleraCluster;
using tests::support::SharedGaleraCluster;

constexpr std::string_view kDb = "opsconsole_cluster_rolling";
constexpr int kClients = 4;
constexpr std::size_t kN = ClusterInstances::kInstances;

int health(int port) {
    try {
        return tests::support::HttpFetch(port, "GET", "/healthz").Status;
    } catch (const std::exception&) {
        return 0;
    }
}

TEST(ClusterRollingRestart, NoRequestGetsAWrongAnswerWhileEachInstanceRestarts) {
    GaleraCluster& cluster = SharedGaleraCluster();
    cluster.CreateDatabase(kDb, tests::support::Schema::Load);
    ClusterInstances instances(cluster, kDb);
    const std::string token = tests::support::TestToken(1, "rolling", ClusterInstances::kTokenKey);

    // What the balancer knows: each instance's port, and which one is being restarted.
    std::array<std::atomic<int>, kN> ports;
    std::array<std::atomic<bool>, kN> restarting;
    for (std::size_t i = 0; i < kN; ++i) {
        ports[i] = instances.At(i).Port();
        restarting[i] = false;
    }
    std::atomic<bool> stop{false};
    std::atomic<long> served{0}, wrong{0}, retried{0};
    std::mutex sampleMu;
    std::vector<std::string> samples;
    auto sample = [&](std::string s) {
        std::lock_guard lock(sampleMu);
        if (samples.size() < 5) {
            samples.push_back(std::move(s));
        }
    };
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            std::size_t next = static_cast<std::size_t>(c);
            while (!stop) {
                // Tried on each instance in turn until one takes it, as a balancer retries.
                for (std::size_t attempt = 0; attempt < 2 * kN; ++attempt) {
                    const std::size_t i = next++ % kN;
                    const bool wasRestarting = restarting[i];
                    try {
                        auto a = tests::support::HttpFetch(ports[i], "GET", "/api/accounts", {},
                                                           {{"Authorization", token}});
                        if (a.Status == 200 && a.Body.find("\"code\":200") != std::string::npos) {
                            ++served;
                        } else {
                            ++wrong;
                            sample(ClusterInstances::Name(i) + ": " + std::to_string(a.Status) +
                                   " " + a.Body);
                        }
                        break;
                    } catch (const std::exception& e) {
                        if (!wasRestarting && !restarting[i]) {
                            ++wrong;  // a running instance dropped it
                            sample(ClusterInstances::Name(i) + ": " + e.what());
                            break;
                        }
                        ++retried;
                    }
                }
            }
        });
    }
    ASSERT_TRUE(Eventually([&] { return served > 50; }, 20s));

    for (std::size_t i = 0; i < kN; ++i) {
        SCOPED_TRACE(ClusterInstances::Name(i));
        restarting[i] = true;
        const auto status = instances.At(i).SignalAndWait(SIGTERM, 30s);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        instances.Restart(i);
        ports[i] = instances.At(i).Port();
        EXPECT_TRUE(Eventually([&] { return health(ports[i]) == 200; }, 20s));
        restarting[i] = false;
        // Load reaches the instance again before the next one goes.
        const long before = served;
        EXPECT_TRUE(Eventually([&] { return served > before + 30; }, 20s));
    }
    stop = true;
    for (auto& t : clients) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0) << (samples.empty() ? "" : samples.front());
    EXPECT_GT(served.load(), 100);
    RecordProperty("served", static_cast<int>(served.load()));
    RecordProperty("retried", static_cast<int>(retried.load()));

    // Every instance has written out its entries; the three chains hold.
    for (std::size_t i = 0; i < kN; ++i) {
        ASSERT_TRUE(instances.At(i).SignalAndWait(SIGTERM, 30s).has_value());
    }
    auto [out, status] = tests::cluster::AuditVerify(instances.At(0).ConfigPath());
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(out.starts_with("intact: ")) << out;
}

}  // namespace
