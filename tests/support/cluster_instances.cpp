/*
 * Fills in the configuration of every instance first and then starts the server processes from
 * those stored entries, so a restart picks up whatever was changed in its entry meanwhile.
 * Teardown runs the other way: each process object is released before any working directory is
 * removed.
 */
#include "tests/support/cluster_instances.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <iostream>

#include "tests/support/test_env.h"

namespace tests::support {

ClusterInstances::ClusterInstances(const GaleraCluster& cluster, std::string_view database,
                                   std::string_view extraServerYaml, Keys keys) {
    for (std::size_t i = 0; i < kInstances; ++i) {
        workDirs_[i] = MakeTempDir("opsconsole-instance");
        ServerConfig& c = configs_[i];
        c.Mysql = cluster.Node(i).MysqlConfig(database);
        c.TokenKey = std::string(kTokenKey);
        // Hosts of one cluster need not share a zone: what they write must not depend on it.
        static constexpr const char* kZones[] = {"TZ=UTC", "TZ=Asia/Shanghai",
                                                 "TZ=America/New_York"};
        // The remainder keeps the index inside the three zones: i = 2 gives New York and an i of 3
        // would wrap to UTC.
        c.Environment.push_back(kZones[i % 3]);
        c.WorkDir = workDirs_[i];
        c.ExtraServerYaml =
            (keys == Keys::Secret ? "secret-key: \"" + std::string(kSecretKey) + "\"\n" : "") +
            "instance-name: \"" + Name(i) + "\"\noplog-spool: oplog.spool\n" +
            std::string(extraServerYaml);
    }
    for (std::size_t i = 0; i < kInstances; ++i) {
        servers_[i] = std::make_unique<ServerProcess>(configs_[i]);
    }
}

ClusterInstances::~ClusterInstances() {
    for (auto& s : servers_) {
        s.reset();
    }
    const bool keep = KeepTestDirs();
    for (const auto& dir : workDirs_) {
        if (keep) {
            std::cerr << "instance working directory kept: " << dir << "\n";
        } else {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    }
}

void ClusterInstances::Kill(std::size_t i) {
    if (servers_.at(i)) {
        servers_[i]->SignalAndWait(SIGKILL, std::chrono::seconds(10));
    }
}

void ClusterInstances::Restart(std::size_t i) {
    Kill(i);
    // The old process object goes before its successor is built, so the two do not share the
    // working directory. If the new start throws, the slot stays empty and Kill passes over it.
    servers_.at(i).reset();
    servers_[i] = std::make_unique<ServerProcess>(configs_[i]);
}

}  // namespace tests::support
