// The threads of an idle server process are those the README's thread table lists, in the
// numbers it gives, so that the table and `ps -L` cannot drift apart.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "tests/support/mariadb_server.h"
#include "tests/support/server_process.h"

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define OPSCONSOLE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define OPSCONSOLE_SANITIZED 1
#endif
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Counts = std::map<std::string, std::size_t>;

constexpr std::string_view kAppDb = "opsconsole_threads";

std::size_t cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// A thread's name as the table writes it: "worker-12" is a `worker-N`.
std::string tableName(std::string_view comm) {
    const auto dash = comm.rfind('-');
    if (dash != std::string_view::npos && dash + 1 < comm.size() &&
        comm.find_first_not_of("0123456789", dash + 1) == std::string_view::npos) {
        return std::string(comm.substr(0, dash)) + "-N";
    }
    return std::string(comm);
}

// The threads of an idle server by the README's "## Threads" table: each row
// "| `name` | how many | why |", where how many is "1", "1 with <setting>" (the test sets
// them all), "one per core", or names `server.worker-threads` (four per core by default); any
// other is a thread that only runs while something happens, none when idle.
Counts listedInReadme() {
    std::ifstream in(fs::path(OPSCONSOLE_SOURCE_DIR) / "README.md");
    std::string line;
    bool inSection = false;
    Counts want;
    while (std::getline(in, line)) {
        if (line.starts_with("## ")) {
            inSection = line == "## Threads";
            continue;
        }
        if (!inSection || !line.starts_with("| `")) {
            continue;
        }
        const auto nameEnd = line.find('`', 3);
        const std::string name = line.substr(3, nameEnd - 3);
        const auto countStart = line.find("| ", nameEnd) + 2;
        const std::string count = line.substr(countStart, line.find(" |", countStart) - countStart);
        std::size_t n = 0;
        if (count == "1" || count.starts_with("1 with ")) {
            n = 1;
        } else if (count == "one per core") {
            n = cores();
        } else if (count.starts_with("`server.worker-threads`")) {
            n = 4 * cores();
        }
        want[name] = n;
    }
    return want;
}

Counts threadsOf(pid_t pid) {
    Counts have;
    std::error_code ec;
    for (const auto& task :
         fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        ++have[tableName(name)];
    }
    return have;
}

std::string describe(const Counts& counts) {
    std::ostringstream out;
    for (const auto& [name, n] : counts) {
        out << name << " " << n << "; ";
    }
    return out.str();
}

TEST(ServerThreads, AnIdleServerRunsTheThreadsTheReadmeLists) {
    Counts want = listedInReadme();
    ASSERT_GE(want.size(), 5U) << "no thread table found in the README";
    for (auto it = want.begin(); it != want.end();) {
        it = it->second == 0 ? want.erase(it) : std::next(it);
    }
    tests::support::SharedMariaDb().CreateDatabase(kAppDb, tests::support::Schema::Load);
    tests::support::ServerConfig config;
    config.Mysql = tests::support::SharedMariaDb().MysqlConfig(kAppDb);
    const fs::path recordings =
        fs::temp_directory_path() / ("opsconsole-threads-" + std::to_string(::getpid()));
    config.ExtraServerYaml = "recordings: \"" + recordings.string() + "\"\nasset-access: grants\n";
    tests::support::ServerProcess server(config);
    ASSERT_EQ(server.Fetch("GET", "/no/such/route").Status, 404);
    auto running = [&] {
        Counts have = threadsOf(server.Pid());
#ifdef OPSCONSOLE_SANITIZED
        // The sanitizer's own threads carry the process's name.
        have["opsconsole"] = std::min(have["opsconsole"], want["opsconsole"]);
#endif
        return have;
    };
    // Threads of the start-up may still be ending.
    Counts have;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((have = running()) != want && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(have, want) << "running: " << describe(have) << "\nlisted: " << describe(want);
    fs::remove_all(recordings);
}

}  // namespace
