#pragma once

#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/cluster_instances.h"
#include "tests/support/eventually.h"
#include "tests/support/ssh_server.h"

// What the cluster tests share: polling for a condition, opsconsole-audit's verdict, a machine
// row for the test sshd, and a steady read load on every instance.
namespace tests::cluster {

using tests::support::Eventually;

// Output and exit status of `opsconsole-audit verify -e config` and the extra arguments.
inline std::pair<std::string, int> AuditVerify(const std::string& config,
                                               const std::string& extra = {}) {
    const std::string tool =
        std::filesystem::path(OPSCONSOLE_BINARY).parent_path() / "opsconsole-audit";
    const std::string command = "'" + tool + "' verify -e '" + config + "' " + extra + " 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    std::string out;
    char buf[256];
    while (p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr) {
        out += buf;
    }
    const int status = p != nullptr ? ::pclose(p) : -1;
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// An INSERT of t_machine row id, named name, that reaches the sshd with its password.
inline std::string InsertMachineAt(const tests::support::SshServer& sshd, int id,
                                   std::string_view name) {
    return "INSERT INTO t_machine (id, create_time, name, ip, username, password, port) VALUES (" +
           std::to_string(id) + ", UTC_TIMESTAMP(), '" + std::string(name) + "', '" + sshd.Host() +
           "', '" + sshd.User() + "', '" + sshd.Password() + "', " + std::to_string(sshd.Port()) +
           ")";
}

// Sends GET /api/accounts with token requestsPerThread times from threadsPerInstance threads
// on every instance at once; gives how many answers were not 200.
inline int FetchAccountsFromEveryInstance(tests::support::ClusterInstances& instances,
                                          const std::string& token, int threadsPerInstance,
                                          int requestsPerThread) {
    std::atomic<int> failures{0};
    std::vector<std::thread> load;
    for (std::size_t i = 0; i < tests::support::ClusterInstances::kInstances; ++i) {
        for (int t = 0; t < threadsPerInstance; ++t) {
            load.emplace_back([&, i] {
                for (int n = 0; n < requestsPerThread; ++n) {
                    auto a = instances.At(i).Fetch("GET", "/api/accounts", {},
                                                   {{"Authorization", token}});
                    failures += a.Status == 200 ? 0 : 1;
                }
            });
        }
    }
    for (auto& t : load) {
        t.join();
    }
    return failures.load();
}

}  // namespace tests::cluster
