// The operation log of three instances writing at once, each through its own Galera node: every
// writer's chain holds, and opsconsole-audit finds an edited, a removed and a moved row of each
// writer, and with the logged anchors a removed tail.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cluster/cluster_checks.h"
#include "tests/support/cluster_instances.h"
#include "tests/support/galera_cluster.h"
#include "tests/support/test_token.h"

namespace {

using namespace std::chrono_literals;
using tests::cluster::AuditVerify;
using tests::cluster::Eventually;
using tests::support::ClusterInstances;
using tests::support::GaleraCluster;
using tests::support::SharedGaleraCluster;

constexpr std::string_view kDb = "opsconsole_cluster_audit";
constexpr int kRequestsPerThread = 150;
// With three instances this makes 3 * 2 * 150 = 900 requests in all, 300 for each writer.
constexpr int kThreadsPerInstance = 2;

// Counts on node 0, whichever node wrote the rows. The condition goes into the SQL as it stands,
// so "1" counts the whole table.
long count(const GaleraCluster& cluster, const std::string& where) {
    auto rows = cluster.QueryOnNode(0, "SELECT COUNT(*) FROM t_operation_log WHERE " + where, kDb);
    return std::stol(*rows.at(0).at(0));
}

// Turns a writer's own sequence number into the table-wide id that the verify output reports. The
// at() calls throw when there is no such row, which ends the test instead of going on with a wrong
// id.
std::string idOf(const GaleraCluster& cluster, const std::string& writer, int seq) {
    auto rows = cluster.QueryOnNode(0,
                                    "SELECT id FROM t_operation_log WHERE writer = '" + writer +
                                        "' AND seq = " + std::to_string(seq),
                                    kDb);
    return *rows.at(0).at(0);
}

TEST(ClusterAuditChain, EveryWritersChainHoldsAndEachKindOfTamperingIsFound) {
    GaleraCluster& cluster = SharedGaleraCluster();
    cluster.CreateDatabase(kDb, tests::support::Schema::Load);
    ClusterInstances instances(cluster, kDb);
    const std::string token = tests::support::TestToken(1, "auditor", ClusterInstances::kTokenKey);

    ASSERT_EQ(tests::cluster::FetchAccountsFromEveryInstance(instances, token, kThreadsPerInstance,
                                                             kRequestsPerThread),
              0);
    const long expected =
        static_cast<long>(ClusterInstances::kInstances) * kThreadsPerInstance * kRequestsPerThread;
    // Polls instead of counting once, since rows may show up on node 0 after the requests have
    // been answered. Rows below the expected number after 30 seconds mean lost entries.
    ASSERT_TRUE(Eventually([&] { return count(cluster, "uname = 'auditor'") >= expected; }, 30s))
        << count(cluster, "uname = 'auditor'");

    // The stop logs each writer's head; together the three logs hold every writer's anchor.
    std::string anchors;
    std::vector<std::string> writers;
    for (std::size_t i = 0; i < ClusterInstances::kInstances; ++i) {
        // The instance must have exited before its stderr is read, or the anchor it logs while
        // stopping could be missing from the text. It also means that nothing writes to the table
        // during the checks below.
        ASSERT_TRUE(instances.At(i).SignalAndWait(SIGTERM, 20s).has_value());
        anchors += instances.At(i).Stderr();
        writers.push_back(ClusterInstances::Name(i));
    }
    for (const auto& w : writers) {
        // At least 300 rows for each writer: a correct total alone would not show that every
        // instance logged under its own name.
        EXPECT_GE(count(cluster, "writer = '" + w + "'"), kThreadsPerInstance * kRequestsPerThread)
            << w;
    }
    const std::string anchorFile = instances.WorkDir(0) + "/anchors.log";
    std::ofstream(anchorFile) << anchors;
    const std::string config = instances.At(0).ConfigPath();
    auto [out, status] = AuditVerify(config, "--anchors " + anchorFile);
    EXPECT_EQ(status, 0) << out;
    // The untouched table must pass first, with every row counted, so that the faults found later
    // can only come from the edits below.
    EXPECT_EQ(out, "intact: " + std::to_string(count(cluster, "1")) + " rows\n");

    // Each writer: row 10 edited, row 20 removed, rows 30 and 31 swapped (ids kept).
    std::vector<std::string> want;
    for (const auto& w : writers) {
        // The ids are looked up before anything is changed. A removed row has no id left to
        // report, so the gap at 20 shows up at its successor, row 21.
        const std::string edited = idOf(cluster, w, 10);
        const std::string after = idOf(cluster, w, 21);
        const std::string a = idOf(cluster, w, 30);
        const std::string b = idOf(cluster, w, 31);
        // The swap goes through id 0, so that the two rows never need the same id at once: row 30
        // moves to 0, row 31 takes row 30's id, then row 30 takes row 31's. The statements run on
        // node 1, so the changes also have to travel through the cluster.
        cluster.Node(1).ExecAsRoot(
            "UPDATE t_operation_log SET description = '新增账号' WHERE id = " + edited +
                "; DELETE FROM t_operation_log WHERE writer = '" + w + "' AND seq = 20" +
                "; UPDATE t_operation_log SET id = 0 WHERE id = " + a +
                "; UPDATE t_operation_log SET id = " + a + " WHERE id = " + b +
                "; UPDATE t_operation_log SET id = " + b + " WHERE id = 0",
            kDb);
        want.push_back("broken at id " + edited + " (writer " + w + "): edited");
        want.push_back("broken at id " + after + " (writer " + w + "): missing before");
        // Row 31 now comes before row 30 in id order.
        want.push_back("broken at id " + a + " (writer " + w + "): out of order");
    }
    // Run without anchors, as all three kinds of tampering must be found from the rows alone.
    std::tie(out, status) = AuditVerify(config);
    EXPECT_EQ(status, 1) << out;
    for (const auto& line : want) {
        EXPECT_NE(out.find(line + "\n"), std::string::npos) << line << "\nin:\n" << out;
    }
    // Three writers with three faults each make 9 lines. An equal count shows that one fault does
    // not set off further reports for the rows after it.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), static_cast<long>(want.size())) << out;

    // A removed tail leaves every chain intact, but not the anchors logged before.
    cluster.Node(2).ExecAsRoot(
        "DELETE FROM t_operation_log WHERE writer = '" + writers[0] + "' ORDER BY seq DESC LIMIT 5",
        kDb);
    std::tie(out, status) = AuditVerify(config, "--anchors " + anchorFile);
    EXPECT_EQ(status, 1);
    // The sequence number is left out of the comparison, so the line is checked by its two ends.
    // The exit status is already 1 because of the earlier edits; these texts are what show that
    // the tail was missed.
    EXPECT_NE(out.find("anchor of writer " + writers[0] + " at seq "), std::string::npos) << out;
    EXPECT_NE(out.find("): missing\n"), std::string::npos) << out;
}

// Without audit-key or secret-key the instances still chain their rows writer by writer (a
// lock of one node would not order the others'), and verify checks them without a key.
TEST(ClusterAuditChain, WithoutAnyKeyEveryWritersChainStillHolds) {
    GaleraCluster& cluster = SharedGaleraCluster();
    constexpr std::string_view kKeylessDb = "opsconsole_cluster_audit_keyless";
    // Uses a database of its own, as the cluster is shared with the test above and the counts must
    // not include its tampered rows.
    cluster.CreateDatabase(kKeylessDb, tests::support::Schema::Load);
    ClusterInstances instances(cluster, kKeylessDb, {}, ClusterInstances::Keys::TokenOnly);
    const std::string token = tests::support::TestToken(1, "auditor", ClusterInstances::kTokenKey);
    // Does the work of count(), which is tied to the other database.
    auto rows = [&](const std::string& where) {
        return std::stol(
            *cluster
                 .QueryOnNode(0, "SELECT COUNT(*) FROM t_operation_log WHERE " + where, kKeylessDb)
                 .at(0)
                 .at(0));
    };

    ASSERT_EQ(tests::cluster::FetchAccountsFromEveryInstance(instances, token, kThreadsPerInstance,
                                                             kRequestsPerThread),
              0);
    const long expected =
        static_cast<long>(ClusterInstances::kInstances) * kThreadsPerInstance * kRequestsPerThread;
    ASSERT_TRUE(Eventually([&] { return rows("uname = 'auditor'") >= expected; }, 30s))
        << rows("uname = 'auditor'");
    // Stops the instances one after another, so the table no longer changes by the time the total
    // is compared with the verify output.
    for (std::size_t i = 0; i < ClusterInstances::kInstances; ++i) {
        ASSERT_TRUE(instances.At(i).SignalAndWait(SIGTERM, 20s).has_value());
        EXPECT_GE(rows("writer = '" + ClusterInstances::Name(i) + "'"),
                  kThreadsPerInstance * kRequestsPerThread);
    }
    // No row may lack a writer, since a row without one would belong to no chain.
    EXPECT_EQ(rows("writer IS NULL"), 0);

    const std::string config = instances.At(0).ConfigPath();
    auto [out, status] = AuditVerify(config);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "intact: " + std::to_string(rows("1")) + " rows\n");

    const std::string writer = ClusterInstances::Name(1);
    const std::string edited =
        *cluster
             .QueryOnNode(
                 0, "SELECT id FROM t_operation_log WHERE writer = '" + writer + "' AND seq = 10",
                 kKeylessDb)
             .at(0)
             .at(0);
    // The edit is made through node 2 on a row written by the second instance, with no key
    // involved.
    cluster.Node(2).ExecAsRoot(
        "UPDATE t_operation_log SET description = '新增账号' WHERE id = " + edited, kKeylessDb);
    std::tie(out, status) = AuditVerify(config);
    EXPECT_EQ(status, 1) << out;
    // Compares the whole output: one edited row gives one line, and the other two writers' chains
    // are not reported.
    EXPECT_EQ(out, "broken at id " + edited + " (writer " + writer + "): edited\n");
}

}  // namespace
