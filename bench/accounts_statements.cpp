// Runs a fixed round of SQL statements in a loop on N connections for a while and prints the
// rate of rounds and the latency percentiles of one round: the raw cost of what an endpoint
// sends, for bench/accounts.sh to set beside the endpoint's own figures.
//   accounts_statements SOCKET DB THREADS SECONDS STATEMENT...
// Connects as the current user over the Unix socket (the script's private server lets it in).
#include <mysql.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Worker {
    std::vector<double> roundMicros;
    std::string error;
};

void run(const char* socket, const char* db, const std::vector<std::string>& statements,
         Clock::time_point deadline, std::atomic<bool>& go, Worker& w) {
    MYSQL* h = mysql_init(nullptr);
    if (mysql_real_connect(h, nullptr, nullptr, nullptr, db, 0, socket, 0) == nullptr) {
        w.error = mysql_error(h);
        mysql_close(h);
        return;
    }
    while (!go.load()) {
        std::this_thread::yield();
    }
    while (Clock::now() < deadline) {
        auto start = Clock::now();
        for (const auto& sql : statements) {
            if (mysql_real_query(h, sql.data(), sql.size()) != 0) {
                w.error = mysql_error(h);
                mysql_close(h);
                return;
            }
            if (MYSQL_RES* res = mysql_store_result(h)) {
                while (mysql_fetch_row(res) != nullptr) {
                }
                mysql_free_result(res);
            }
        }
        w.roundMicros.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    mysql_close(h);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s SOCKET DB THREADS SECONDS STATEMENT...\n", argv[0]);
        return 2;
    }
    const char* socket = argv[1];
    const char* db = argv[2];
    const int threads = std::atoi(argv[3]);
    const double seconds = std::atof(argv[4]);
    std::vector<std::string> statements(argv + 5, argv + argc);

    mysql_library_init(0, nullptr, nullptr);
    std::vector<Worker> workers(threads);
    std::vector<std::thread> pool;
    std::atomic<bool> go{false};
    // Connections are made before the clock starts; the deadline leaves them time to.
    const auto begin = Clock::now() + std::chrono::milliseconds(500);
    const auto deadline =
        begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (int i = 0; i < threads; ++i) {
        pool.emplace_back(run, socket, db, std::cref(statements), deadline, std::ref(go),
                          std::ref(workers[i]));
    }
    std::this_thread::sleep_until(begin);
    go = true;
    for (auto& t : pool) {
        t.join();
    }
    std::vector<double> all;
    for (const auto& w : workers) {
        if (!w.error.empty()) {
            std::fprintf(stderr, "statement failed: %s\n", w.error.c_str());
            return 1;
        }
        all.insert(all.end(), w.roundMicros.begin(), w.roundMicros.end());
    }
    if (all.empty()) {
        std::fprintf(stderr, "no round finished\n");
        return 1;
    }
    std::sort(all.begin(), all.end());
    auto pct = [&](double p) {
        return all[std::min(all.size() - 1, static_cast<std::size_t>(p * all.size()))] / 1000.0;
    };
    std::printf("rounds/s %.0f p50_ms %.3f p99_ms %.3f rounds %zu\n", all.size() / seconds,
                pct(0.50), pct(0.99), all.size());
    mysql_library_end();
    return 0;
}
