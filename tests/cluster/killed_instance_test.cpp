// An instance killed with terminals open leaves their rows open; started again, it ends them
// (at the last write of each recording) and leaves the other instances' open rows alone.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "tests/cluster/cluster_checks.h"
#include "tests/support/cluster_instances.h"
#include "tests/support/galera_cluster.h"
#include "tests/support/ssh_server.h"
#include "tests/support/test_token.h"
#include "tests/support/ws_client.h"

namespace {

using namespace std::chrono_literals;
using tests::support::ClusterInstances;
using tests::support::GaleraCluster;
using tests::support::SharedGaleraCluster;
using tests::support::WsClient;

// Opens one terminal on instance 0 and one on instance 1, kills instance 0 and compares the open
// rows of both around its restart. A row is open while end_time is null, and its instance column
// tells whose it is. The second terminal stays connected throughout, so its row shows whether the
// clean-up keeps to the restarted instance's own sessions.
constexpr std::string_view kDb = "opsconsole_cluster_killed";

TEST(ClusterKilledInstance, ItsOpenSessionRowsAreEndedWhenItStartsAgain) {
    if (auto why = tests::support::SshdSkipReason()) {
        GTEST_SKIP() << *why;
    }
    GaleraCluster& cluster = SharedGaleraCluster();
    auto& sshd = tests::support::SharedSshd();
    cluster.CreateDatabase(kDb, tests::support::Schema::Load);
    cluster.Node(0).ExecAsRoot(tests::cluster::InsertMachineAt(sshd, 9, "web"), kDb);
    ClusterInstances instances(
        cluster, kDb, "known-hosts: \"" + sshd.KnownHostsPath() + "\"\nrecordings: recordings\n");
    const std::string target = "/api/machines/9/terminal?cols=80&rows=24&token=" +
                               tests::support::TestToken(1, "shell", ClusterInstances::kTokenKey);
    WsClient killed(instances.At(0).Port(), target);
    WsClient survivor(instances.At(1).Port(), target);
    ASSERT_TRUE(killed.Upgraded());
    ASSERT_TRUE(survivor.Upgraded());
    // The shell turns $((6*7)) into 42, so "marker-42" can come from the command's output but not
    // from the echo of the typed line.
    killed.Send(R"({"type":"cmd","msg":"echo marker-$((6*7))\r"})");
    EXPECT_NE(killed.ReadUntil("marker-42", 5s).find("marker-42"), std::string::npos);

    auto openRows = [&](const std::string& instance) {
        return cluster.QueryOnNode(
            0,
            "SELECT id FROM t_terminal_session WHERE end_time IS NULL AND instance = '" + instance +
                "'",
            kDb);
    };
    ASSERT_TRUE(tests::cluster::Eventually([&] { return openRows("instance-0").size() == 1; }));
    // The id is noted now because the row drops out of openRows once it has been ended.
    const std::string id = *openRows("instance-0").at(0).at(0);

    instances.Kill(0);
    // Still open after the kill, so it is the restart that ends it.
    EXPECT_EQ(openRows("instance-0").size(), 1U);
    instances.Restart(0);
    // Not polled: the rows must be ended by the time Restart returns.
    EXPECT_TRUE(openRows("instance-0").empty());
    // MySQL gives 1 for a true comparison and NULL if end_time were still null, so "1" also
    // confirms that the end was set.
    auto row = cluster.QueryOnNode(
        0, "SELECT end_time >= start_time FROM t_terminal_session WHERE id = " + id, kDb);
    EXPECT_EQ(row.at(0).at(0), "1");  // the recording's last write, not before the start
    EXPECT_EQ(openRows("instance-1").size(), 1U);
    EXPECT_TRUE(instances.At(0).WaitForStderr("上次运行未结束的1个终端会话已结束"));
}

}  // namespace
