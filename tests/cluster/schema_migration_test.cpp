// Schema migrations started at once on different nodes: the lease row of t_schema_lock is
// replicated (GET_LOCK would be per node), so one of them applies each migration.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/model/migrate/app_migrations.h"
#include "base/model/migrate/migrator.h"
#include "base/model/mysql/mysql_pool.h"
#include "tests/support/galera_cluster.h"

namespace {

namespace migrate = base::model::migrate;
using tests::support::GaleraCluster;
using tests::support::SharedGaleraCluster;

constexpr std::string_view kDb = "opsconsole_cluster_migrate";

// Starts one runner per node on an empty database, so the whole list of migrations is pending for
// each of them when they begin.
TEST(ClusterSchemaMigration, RunnersOnEveryNodeApplyEachMigrationOnce) {
    GaleraCluster& cluster = SharedGaleraCluster();
    cluster.CreateDatabase(kDb, tests::support::Schema::None);
    auto known = migrate::AppMigrations();
    ASSERT_FALSE(known.has_error());
    // A migration that sleeps for half a second keeps the working runner busy while the others
    // arrive, so that they really compete.
    auto slow = migrate::ParseMigration("9044_slow.sql", "SELECT SLEEP(0.5);\n-- down\n");
    ASSERT_FALSE(slow.has_error());
    known->push_back(*slow);

    // Sized before the threads start and not resized later. Each thread writes just its own slot
    // and the slots are read after the joins, so no lock is needed.
    std::vector<std::vector<std::string>> applied(GaleraCluster::kNodes);
    std::vector<std::string> errors(GaleraCluster::kNodes);
    std::vector<std::thread> runners;
    for (std::size_t i = 0; i < GaleraCluster::kNodes; ++i) {
        runners.emplace_back([&, i] {
            auto pool = tests::support::OpenAppDb(cluster.Node(i).MysqlConfig(kDb));
            auto up = migrate::Migrator(*pool, *known, [](std::string_view) {}).Up();
            if (up.has_error()) {
                errors[i] = up.error().Message();
            } else {
                applied[i] = *up;
            }
        });
    }
    for (auto& t : runners) {
        t.join();
    }
    // Counts runners that applied something, not migrations: 1 means a single runner did all the
    // work and the others returned an empty list without an error.
    int appliedBy = 0;
    for (std::size_t i = 0; i < GaleraCluster::kNodes; ++i) {
        EXPECT_EQ(errors[i], "") << "node " << i;
        appliedBy += applied[i].empty() ? 0 : 1;
    }
    EXPECT_EQ(appliedBy, 1);
    // The count includes the added slow migration and is read on each node, so it also shows that
    // the records were replicated.
    for (std::size_t i = 0; i < GaleraCluster::kNodes; ++i) {
        auto rows = cluster.QueryOnNode(i, "SELECT COUNT(*) FROM t_schema_migration", kDb);
        EXPECT_EQ(rows.at(0).at(0), std::to_string(known->size())) << "node " << i;
    }
}

}  // namespace
