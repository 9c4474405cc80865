// A recording made on one instance downloads through every instance: the others fetch it from
// the instance that recorded it (a signed call to its advertised address), and once that
// instance is gone they answer that it cannot be reached.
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

// Records a terminal session on instance 0, downloads it there as the reference and then expects
// the identical body from the other instances. A second, seeded session has no recording and
// checks that this case gets its own message. Instance 0 is stopped last, because the earlier
// downloads need it alive and the final round needs it gone.
constexpr std::string_view kDb = "opsconsole_cluster_recordings";

TEST(ClusterRecordings, ARecordingDownloadedFromEachInstance) {
    if (auto why = tests::support::SshdSkipReason()) {
        GTEST_SKIP() << *why;
    }
    GaleraCluster& cluster = SharedGaleraCluster();
    auto& sshd = tests::support::SharedSshd();
    cluster.CreateDatabase(kDb, tests::support::Schema::Load);
    // Besides the machine and the admin role, this seeds a session of instance-0 that has ended
    // and has no file.
    cluster.Node(0).ExecAsRoot(
        tests::cluster::InsertMachineAt(sshd, 9, "web") +
            "; INSERT INTO t_role (name, account_id) VALUES ('admin', 1); "
            "INSERT INTO t_terminal_session (account_id, username, machine_id, machine_name, "
            "client_address, start_time, end_time, file, instance) VALUES (1, 'shell', 9, 'web', "
            "'127.0.0.1', UTC_TIMESTAMP(), UTC_TIMESTAMP(), '', 'instance-0')",
        kDb);
    // The advertised address is what the other instances call to fetch a recording; here all of
    // them run on the loopback address.
    ClusterInstances instances(cluster, kDb,
                               "known-hosts: \"" + sshd.KnownHostsPath() +
                                   "\"\nrecordings: recordings\nadvertise-address: 127.0.0.1\n");
    const std::string token = tests::support::TestToken(1, "shell", ClusterInstances::kTokenKey);
    {
        WsClient ws(instances.At(0).Port(),
                    "/api/machines/9/terminal?cols=80&rows=24&token=" + token);
        ASSERT_TRUE(ws.Upgraded());
        ws.Send(R"({"type":"cmd","msg":"echo marker-$((6*7))\r"})");
        // Waiting for the output before closing makes sure there is something to record; 42 is
        // computed by the shell and so is not the echoed input.
        EXPECT_NE(ws.ReadUntil("marker-42", 5s).find("marker-42"), std::string::npos);
        ws.Close();
    }
    // Gives the first cell as text, or an empty string both for no row and for NULL, so a poll can
    // simply test for empty.
    auto cell = [&](const std::string& sql) {
        auto rows = cluster.QueryOnNode(0, sql, kDb);
        return rows.empty() || !rows[0][0] ? std::string() : *rows[0][0];
    };
    // Needs both a file and an end time: the first leaves out the seeded session, the second waits
    // until the terminal's own has finished.
    const std::string closed =
        "SELECT id FROM t_terminal_session WHERE file <> '' AND end_time IS NOT NULL";
    ASSERT_TRUE(tests::cluster::Eventually([&] { return !cell(closed).empty(); }, 10s));
    const std::string id = cell(closed);
    const std::string unrecorded = cell("SELECT id FROM t_terminal_session WHERE file = ''");
    const tests::support::HttpHeaders auth = {{"Authorization", token}};
    const std::string route = "/api/admin/sessions/" + id + "/recording";

    auto local = instances.At(0).Fetch("GET", route, {}, auth);
    ASSERT_EQ(local.Status, 200) << local.Body;
    // Without this check, equal bodies below could just mean that every instance returned the same
    // useless content.
    ASSERT_NE(local.Body.find("marker-42"), std::string::npos) << local.Body;
    // Starts at 1, since instance 0 holds the recording and has served the reference copy.
    for (std::size_t i = 1; i < ClusterInstances::kInstances; ++i) {
        SCOPED_TRACE(ClusterInstances::Name(i));
        auto fetched = instances.At(i).Fetch("GET", route, {}, auth);
        EXPECT_EQ(fetched.Status, 200);
        EXPECT_EQ(fetched.Body, local.Body) << instances.At(i).Stderr();
        // The seeded row names instance-0 as well, yet the answer must say that there is no
        // recording.
        auto none = instances.At(i).Fetch("GET", "/api/admin/sessions/" + unrecorded + "/recording",
                                          {}, auth);
        EXPECT_NE(none.Body.find("会话没有录像"), std::string::npos) << none.Body;
    }
    // The calls between instances leave no operation-log entry.
    EXPECT_EQ(cell("SELECT COUNT(*) FROM t_operation_log WHERE path LIKE '/internal/%'"), "0");

    // The process has to be gone before the next loop, or it could still serve the file.
    ASSERT_TRUE(instances.At(0).SignalAndWait(SIGTERM, 20s).has_value());
    for (std::size_t i = 1; i < ClusterInstances::kInstances; ++i) {
        SCOPED_TRACE(ClusterInstances::Name(i));
        auto gone = instances.At(i).Fetch("GET", route, {}, auth);
        // These instances delivered the same recording moments ago, so the check also requires
        // that they don't answer from a kept copy. The message must name the instance that can't
        // be reached.
        EXPECT_NE(gone.Body.find(R"("msg":"录像所在实例无法访问: instance-0")"), std::string::npos)
            << gone.Body;
    }
}

}  // namespace
