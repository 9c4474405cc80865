// Many idle terminals through the real server (see bench/idle_terminals.sh): the server's
// threads, wake-ups and memory with TERMINALS shells open and nobody typing. Starts its own
// MariaDB, an sshd allowing 256 sessions per connection and the server; the terminals are
// spread over MACHINES machine rows of that sshd (one SSH connection each).
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/ctx/token.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/server_process.h"
#include "tests/support/ssh_server.h"
#include "tests/support/ws_client.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tests::support::WsClient;

// Shared by token() and the server's configuration; the two must match for the terminals' requests
// to be accepted.
constexpr std::string_view kTokenKey = "idle-terminals-bench-token-key-5e1f";

int envInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

std::string token() {
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    return base::ctx::CreateToken(1, "bench", kTokenKey, now.time_since_epoch().count());
}

// The keys are put into the JSON unescaped, so callers pass text that is already escaped: the \\r
// in their C++ literals arrives here as \r, which JSON reads as a carriage return, the Enter key.
std::string cmd(std::string_view keys) {
    return R"({"type":"cmd","msg":")" + std::string(keys) + "\"}";
}

// A field of /proc/<pid>/task/<tid>/status (or /proc/<pid>/status), as a number.
long statusField(const std::string& path, std::string_view key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // The colon right after the key makes the match exact, so a longer field name with the
        // same beginning is passed over. In "VmRSS:  5120 kB" atol skips the blanks and stops at
        // the unit, giving 5120. A missing file or field gives 0.
        if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
            return std::atol(line.c_str() + key.size() + 1);
        }
    }
    return 0;
}

// Linux keeps one directory per thread under /proc/<pid>/task. If it cannot be opened, for
// instance because the process has ended, the list is empty.
std::vector<std::string> tasks(pid_t pid) {
    std::vector<std::string> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') {
                out.push_back(dir + "/" + e->d_name);
            }
        }
        closedir(d);
    }
    return out;
}

// Context switches of every thread of pid so far (voluntary and not).
long contextSwitches(pid_t pid) {
    // Only threads alive at this moment are counted, with their totals since they started, so two
    // sums compare well only while the set of threads stays the same.
    long sum = 0;
    for (const auto& task : tasks(pid)) {
        sum += statusField(task + "/status", "voluntary_ctxt_switches") +
               statusField(task + "/status", "nonvoluntary_ctxt_switches");
    }
    return sum;
}

// Threads by name, "name x count" joined.
std::string threadNames(pid_t pid) {
    std::map<std::string, int> names;
    for (const auto& task : tasks(pid)) {
        std::ifstream in(task + "/comm");
        std::string name;
        std::getline(in, name);
        ++names[name];
    }
    std::string out;
    for (const auto& [name, count] : names) {
        out += (out.empty() ? "" : ", ") + name + " x" + std::to_string(count);
    }
    return out;
}

// The memory is in the kernel's kB, which are units of 1024 bytes, and the wake-ups are derived
// from context switches.
struct Sample {
    int threads = 0;
    long rssKb = 0;
    double wakeupsPerSecond = 0;
};

// Blocks for the whole window and divides the growth of the counters by its seconds: 250 switches
// in 10 s give 25.0. Thread count and memory are read once, after the window.
Sample sample(pid_t pid, std::chrono::seconds window) {
    Sample s;
    const long before = contextSwitches(pid);
    std::this_thread::sleep_for(window);
    s.wakeupsPerSecond =
        static_cast<double>(contextSwitches(pid) - before) / static_cast<double>(window.count());
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    s.threads = static_cast<int>(statusField(status, "Threads"));
    s.rssKb = statusField(status, "VmRSS");
    return s;
}

// The text says 10 s whatever was measured, so the sample must come from a window of that length.
// The thread names are read now and not taken from the sample.
void print(const char* what, const Sample& s, pid_t pid) {
    std::printf("%s: %d threads, %.1f wake-ups/s over 10 s, RSS %.1f MiB\n  threads: %s\n", what,
                s.threads, s.wakeupsPerSecond, static_cast<double>(s.rssKb) / 1024.0,
                threadNames(pid).c_str());
}

// Each open terminal holds a socket in this process. Child processes inherit the limit, so main
// raises it before it starts the fixtures and the server.
void raiseDescriptorLimit() {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

}  // namespace

int main() {
    const int terminals = envInt("TERMINALS", 1000);
    // At least 1, because the next line divides by it.
    const int machineCount = std::max(1, envInt("MACHINES", 4));
    // Rounds up: 1000 terminals over 4 rows make 250 each, 1001 make 251 for the fullest row.
    const int perMachine = (terminals + machineCount - 1) / machineCount;
    if (perMachine > 256) {
        std::cerr << "at most 256 terminals per machine row (the sshd's MaxSessions)\n";
        return 2;
    }
    raiseDescriptorLimit();

    auto& db = tests::support::SharedMariaDb();
    auto& sshd = tests::support::WideSshd();
    std::vector<std::uint64_t> machines;
    for (int i = 0; i < machineCount; ++i) {
        machines.push_back(tests::support::InsertMachine(sshd));
    }
    tests::support::ServerConfig config;
    config.Mysql = db.MysqlConfig();
    config.TokenKey = std::string(kTokenKey);
    // The server's session limit is set to the share of the fullest row, so that all of its
    // terminals fit.
    config.ExtraServerYaml = "known-hosts: \"" + sshd.KnownHostsPath() +
                             "\"\nssh-max-sessions: " + std::to_string(perMachine) + "\n";
    tests::support::ServerProcess server(config);
    const pid_t pid = server.Pid();
    std::printf("server pid %d, %d terminals over %d machine rows of one sshd\n", pid, terminals,
                machineCount);

    // One terminal per machine first, so that every SSH connection is open before the idle
    // sample of the server without terminals.
    std::vector<std::unique_ptr<WsClient>> open;
    // Returns true only once the shell has answered, and then keeps the client in the list, since
    // the terminal lives as long as its client. With 4 rows, terminals 0, 4 and 8 go to the first
    // row.
    auto openOne = [&](int n) {
        const std::uint64_t machine = machines[static_cast<std::size_t>(n % machineCount)];
        auto ws = std::make_unique<WsClient>(server.Port(),
                                             "/api/machines/" + std::to_string(machine) +
                                                 "/terminal?token=" + token() + "&cols=80&rows=24");
        if (!ws->Upgraded()) {
            return false;
        }
        // The shell answers: "READY_<n>" appears only in the output, not in the echo.
        ws->Send(cmd("echo READY_$((" + std::to_string(n) + "+100000))\\r"));
        // For n = 7 the typed line contains 7+100000 while the shell prints READY_100007. The text
        // read is searched again because the wait can also end without the marker.
        if (ws->ReadUntil("READY_" + std::to_string(n + 100000), 30s)
                .find("READY_" + std::to_string(n + 100000)) == std::string::npos) {
            return false;
        }
        open.push_back(std::move(ws));
        return true;
    };
    for (int n = 0; n < machineCount; ++n) {
        if (!openOne(n)) {
            std::cerr << "terminal " << n << " did not open\n";
            return 1;
        }
    }
    // Destroys the clients of the first terminals, and the pause lets their closing settle, so
    // that it is not counted as idle wake-ups.
    open.clear();
    std::this_thread::sleep_for(2s);
    const Sample base = sample(pid, 10s);
    print("idle, no terminal (connections open)", base, pid);

    const auto started = Clock::now();
    // Numbering starts at 0 again with an empty list, so open[i] is terminal i.
    for (int n = 0; n < terminals; ++n) {
        if (!openOne(n)) {
            std::cerr << "terminal " << n << " did not open\n";
            return 1;
        }
    }
    std::printf("%d terminals open in %.1f s\n", terminals,
                std::chrono::duration<double>(Clock::now() - started).count());
    std::this_thread::sleep_for(2s);
    const Sample idle = sample(pid, 10s);
    print("idle, terminals open", idle, pid);
    // Subtracting the first sample leaves what the terminals add: 51200 KiB more memory with 1000
    // terminals is 51.2 KiB each.
    std::printf(
        "beyond the server without terminals: %+d threads (goal <= 10), %+.1f wake-ups/s "
        "(goal 0), %.1f KiB per terminal\n",
        idle.threads - base.threads, idle.wakeupsPerSecond - base.wakeupsPerSecond,
        static_cast<double>(idle.rssKb - base.rssKb) / terminals);

    // Every terminal still answers.
    int answered = 0;
    // All commands are sent before any answer is read, so the shells work side by side and the
    // check does not wait for one round trip after another.
    for (std::size_t i = 0; i < open.size(); ++i) {
        open[i]->Send(cmd("echo ALIVE_$((" + std::to_string(i) + "+200000))\\r"));
    }
    for (std::size_t i = 0; i < open.size(); ++i) {
        const std::string needle = "ALIVE_" + std::to_string(i + 200000);
        if (open[i]->ReadUntil(needle, 30s).find(needle) != std::string::npos) {
            ++answered;
        }
    }
    std::printf("%d of %zu terminals answered after the idle period\n", answered, open.size());
    // The exit status is 0 only if each terminal answered, whatever the goals printed above show.
    return answered == static_cast<int>(open.size()) ? 0 : 1;
}
