#pragma once

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "tests/support/eventually.h"

// What the cluster tests share: polling for a condition, and opsconsole-audit's verdict.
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

}  // namespace tests::cluster
