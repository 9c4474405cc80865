#pragma once

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

// What the cluster tests share: polling for a condition, and opsconsole-audit's verdict.
namespace tests::cluster {

template <class F>
bool Eventually(F condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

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

}  // namespace tests::cluster
