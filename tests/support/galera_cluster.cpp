#include "tests/support/galera_cluster.h"

#include <iostream>
#include <mutex>
#include <stdexcept>

#include "tests/support/test_env.h"

namespace tests::support {

GaleraCluster::GaleraCluster() {
    struct Ports {
        int sql, group, ist, sst;
    };
    std::array<Ports, kNodes> ports{};
    std::string clusterAddress = "gcomm://";
    for (std::size_t i = 0; i < kNodes; ++i) {
        ports[i] = {FreePort(), FreePort(), FreePort(), FreePort()};
        clusterAddress +=
            (i == 0 ? "" : ",") + std::string("127.0.0.1:") + std::to_string(ports[i].group);
    }
    for (std::size_t i = 0; i < kNodes; ++i) {
        GaleraNode node;
        node.Name = "node" + std::to_string(i);
        node.ClusterAddress = clusterAddress;
        node.GroupPort = ports[i].group;
        node.IstPort = ports[i].ist;
        node.SstPort = ports[i].sst;
        node.Bootstrap = i == 0;
        nodes_[i] = std::make_unique<MariaDbServer>(std::move(node), ports[i].sql);
    }
}

void GaleraCluster::CreateDatabase(std::string_view name, Schema schema) const {
    Node(0).CreateDatabase(name, schema);
    // Node 0 answers once it applied the statements itself: the others catch up before
    // anyone connects to the new database through them.
    for (std::size_t i = 1; i < kNodes; ++i) {
        QueryOnNode(i, "SELECT 1", "mysql");
    }
}

std::string GaleraCluster::Addresses() const {
    std::string out;
    for (std::size_t i = 0; i < kNodes; ++i) {
        out += (i == 0 ? "" : ",") + Node(i).Host() + ":" + std::to_string(Node(i).Port());
    }
    return out;
}

std::vector<SqlRow> GaleraCluster::QueryOnNode(std::size_t i, std::string_view sql,
                                               std::string_view schema) const {
    return Node(i).QueryAsRoot("SET SESSION wsrep_sync_wait = 1; " + std::string(sql), schema);
}

GaleraCluster& SharedGaleraCluster() {
    static std::mutex mu;
    static std::unique_ptr<GaleraCluster> cluster;
    static std::string failure;
    std::lock_guard lock(mu);
    if (!cluster) {
        if (!failure.empty()) {
            throw std::runtime_error(failure);
        }
        // Ports are free when chosen but may be taken by another process before a node binds
        // them (its group, transfer and SQL ports alike): a cluster that fails starts anew.
        for (int attempt = 1;; ++attempt) {
            try {
                cluster = std::make_unique<GaleraCluster>();
                break;
            } catch (const std::exception& e) {
                if (attempt < 3) {
                    std::cerr << "Galera cluster did not start (attempt " << attempt
                              << "), starting anew: " << std::string(e.what()).substr(0, 2000)
                              << "\n";
                    continue;
                }
                failure = e.what();
                throw;
            }
        }
    }
    return *cluster;
}

}  // namespace tests::support
