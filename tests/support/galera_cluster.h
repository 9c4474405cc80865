#pragma once

// A 3-node MariaDB Galera cluster on loopback for the cluster tests, started once per test
// process on first use (about 20 s) and killed when the process exits.
//
//   auto& cluster = tests::support::SharedGaleraCluster();  // throws std::runtime_error
//   cluster.Node(i)                       // a MariaDbServer (i in 0..2): ExecAsRoot,
//                                         // QueryAsRoot, Kill, Restart, MysqlConfig
//   cluster.CreateDatabase("opsconsole_x", Schema::Load)    // on node 0; returns once
//                                         // every node has it
//   cluster.Addresses()                   // "127.0.0.1:p0,127.0.0.1:p1,127.0.0.1:p2"
//   cluster.QueryOnNode(i, "SELECT ...", "opsconsole_x")    // waits until node i has applied
//                                         // every write the cluster committed before
//
// Node 0 installs the data and bootstraps the cluster; 1 and 2 join it by state transfer
// (rsync). Each node runs as the mysql user in its own directory /tmp/opsconsole-galera-XXXXXX.

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/mariadb_server.h"

namespace tests::support {

class GaleraCluster {
  public:
    static constexpr std::size_t kNodes = 3;

    // Starts every node and returns when all are Synced; throws std::runtime_error.
    GaleraCluster();

    MariaDbServer& Node(std::size_t i) { return *nodes_.at(i); }
    const MariaDbServer& Node(std::size_t i) const { return *nodes_.at(i); }
    void CreateDatabase(std::string_view name, Schema schema) const;
    std::string Addresses() const;
    // The rows of one query as root on node i, read after the node caught up with the
    // cluster (wsrep_sync_wait).
    std::vector<SqlRow> QueryOnNode(std::size_t i, std::string_view sql,
                                    std::string_view schema = {}) const;

  private:
    std::array<std::unique_ptr<MariaDbServer>, kNodes> nodes_;
};

GaleraCluster& SharedGaleraCluster();

}  // namespace tests::support
