// Memory of idle connections through the real server process: each costs little while it is
// open, and a burst of them gives its memory back once they have closed.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/local_server.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/process_memory.h"
#include "tests/support/server_process.h"

namespace {

using namespace std::chrono_literals;
using tests::support::MemoryOf;
using tests::support::RawConnection;

constexpr std::string_view kAppDb = "opsconsole_connection_memory";
constexpr int kConnections = 4000;
constexpr std::string_view kRequest = "GET /no/such/route HTTP/1.1\r\nHost: t\r\n\r\n";

// The server process on two of this process's cores, as on a small machine: memory left
// behind grows with the I/O threads (one allocator arena each), which follow the cores.
std::unique_ptr<tests::support::ServerProcess> startOnTwoCores(
    const tests::support::ServerConfig& config) {
    cpu_set_t all;
    CPU_ZERO(&all);
    if (::sched_getaffinity(0, sizeof all, &all) != 0 || CPU_COUNT(&all) <= 2) {
        return std::make_unique<tests::support::ServerProcess>(config);
    }
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    }
    ::sched_setaffinity(0, sizeof two, &two);
    auto server = std::make_unique<tests::support::ServerProcess>(config);
    ::sched_setaffinity(0, sizeof all, &all);
    return server;
}

TEST(ConnectionMemory, BurstOfIdleConnectionsGivesItsMemoryBackAfterClosing) {
    // The test holds every connection itself: it needs the descriptors.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < kConnections + 2048) {
        GTEST_SKIP() << "needs " << kConnections + 2048 << " descriptors, may open "
                     << limit.rlim_cur;
    }
    tests::support::SharedMariaDb().CreateDatabase(kAppDb, tests::support::Schema::Load);
    tests::support::ServerConfig config;
    config.Mysql = tests::support::SharedMariaDb().MysqlConfig(kAppDb);
    auto process = startOnTwoCores(config);
    const tests::support::ServerProcess& server = *process;
    auto ask = [](RawConnection& conn) {
        conn.Send(kRequest);
        ASSERT_EQ(conn.Read().Status, 404);
    };
    {
        RawConnection warm(server.Port());
        ask(warm);
    }
    const std::int64_t baseline = MemoryOf(server.Pid()).Rss;

    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < kConnections; ++i) {
        // From several addresses, as many clients would be (one address may hold 1000).
        idle.push_back(std::make_unique<RawConnection>(server.Port(),
                                                       "127.0.0." + std::to_string(2 + i / 900)));
        ask(*idle.back());
    }
    const std::int64_t perConnection = (MemoryOf(server.Pid()).Rss - baseline) / kConnections;
    EXPECT_LE(perConnection, 64 * 1024);
    idle.clear();

    // The server gives memory back a few seconds after the connections have gone.
    constexpr std::int64_t kLeftOver = 4 << 20;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::int64_t left = 0;
    while ((left = MemoryOf(server.Pid()).Rss - baseline) > kLeftOver &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_LE(left, kLeftOver) << "still " << left / 1024 << " KiB above the baseline";
    RawConnection after(server.Port());
    ask(after);
}

}  // namespace
