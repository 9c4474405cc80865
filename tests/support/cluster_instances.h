#pragma once

// Three opsconsole instances, instance i against node i of a GaleraCluster, each in a working
// directory of its own (its recordings, spool and known-hosts file), all with the same keys;
// instance i is named "instance-<i>" (server.instance-name) and spools its operation log to
// oplog.spool in its working directory. Their zones differ: UTC,
// Asia/Shanghai and America/New_York.
//
//   tests::support::ClusterInstances instances(SharedGaleraCluster(), "opsconsole_x");
//   instances.At(i).Fetch("GET", "/api/accounts", {}, {{"Authorization", token}})
//   instances.WorkDir(i)               // the instance's working directory
//   instances.Config(i)                // its ServerConfig, e.g. changed before a Restart
//   instances.Kill(i)                  // SIGKILL, as a crash would
//   instances.Restart(i)               // starts it again in the same working directory
//
// The working directories are removed with the object unless OPSCONSOLE_KEEP_TEST_DIRS=1.

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "tests/support/galera_cluster.h"
#include "tests/support/server_process.h"

namespace tests::support {

class ClusterInstances {
  public:
    static constexpr std::size_t kInstances = GaleraCluster::kNodes;
    static constexpr std::string_view kTokenKey = "cluster-test-token-key-5b1f0c";
    static constexpr std::string_view kSecretKey =
        "6f1c0e3a9b2d4c5e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f9a8b7c6d5e";

    // Which keys the instances share besides kTokenKey: kSecretKey, or none at all.
    enum class Keys { Secret, TokenOnly };

    // Starts every instance; extraServerYaml is added to each one's server section.
    ClusterInstances(const GaleraCluster& cluster, std::string_view database,
                     std::string_view extraServerYaml = {}, Keys keys = Keys::Secret);
    ~ClusterInstances();
    ClusterInstances(const ClusterInstances&) = delete;
    ClusterInstances& operator=(const ClusterInstances&) = delete;

    // server.instance-name of instance i: "instance-<i>".
    static std::string Name(std::size_t i) { return "instance-" + std::to_string(i); }

    ServerProcess& At(std::size_t i) { return *servers_.at(i); }
    const std::string& WorkDir(std::size_t i) const { return workDirs_.at(i); }
    ServerConfig& Config(std::size_t i) { return configs_.at(i); }
    void Kill(std::size_t i);
    void Restart(std::size_t i);

  private:
    std::array<ServerConfig, kInstances> configs_;
    std::array<std::string, kInstances> workDirs_;
    std::array<std::unique_ptr<ServerProcess>, kInstances> servers_;
};

}  // namespace tests::support
