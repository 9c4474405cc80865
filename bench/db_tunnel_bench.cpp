// Benchmark of a large console query through a tunnel (see bench/db_tunnel.sh): the same query
// of ROWS rows through GET /api/dbs/:id/select, to one database registered three times (direct,
// through a machine, and through a machine behind a jump host), in alternating rounds of one
// run. Starts its own MariaDB, two sshd (the inner one on 127.0.0.2) and the server.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "base/ctx/token.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/server_process.h"
#include "tests/support/ssh_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using tests::support::SharedMariaDb;
using tests::support::SshServer;

// The server is started with this same key in main, so it can check the tokens that token() makes
// here.
constexpr std::string_view kTokenKey = "db-tunnel-bench-token-key-40d1";

// An unset or empty variable gives the fallback. Other text goes through atoi, so "12x" reads as
// 12 and "abc" as 0, not as the fallback.
int envInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

// Id 1 and the name are those of the t_account row that main inserts. The time is passed in whole
// seconds since the epoch, and each request gets a token made afresh.
std::string token() {
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    return base::ctx::CreateToken(1, "bench", kTokenKey, now.time_since_epoch().count());
}

// Makes an SQL string literal by doubling each single quote: it's becomes 'it''s'.
std::string quoted(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        out += c == '\'' ? std::string("''") : std::string(1, c);
    }
    return out + "'";
}

// Sorts its own copy, so the caller's list stays in round order, which the ratios in main rely on.
// An even count gives the upper of the two middle values (index 2 of 4), and an empty list gives
// 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The jump argument goes into the SQL unquoted, so it must be NULL or an id in digits. The new id
// is read back as the highest one, which holds as long as nothing else adds machines in between.
std::uint64_t insertMachine(const SshServer& sshd, std::string_view name, const std::string& jump) {
    auto& db = SharedMariaDb();
    db.ExecAsRoot(
        "INSERT INTO t_machine (create_time, name, ip, port, username, password, "
        "jump_machine_id) VALUES (NOW(), " +
        quoted(name) + ", " + quoted(sshd.Host()) + ", " + std::to_string(sshd.Port()) + ", " +
        quoted(sshd.User()) + ", " + quoted(sshd.Password()) + ", " + jump + ")");
    return std::stoull(db.QueryAsRoot("SELECT MAX(id) FROM t_machine").at(0).at(0).value());
}

// Port, login and database name are the same for each row, so the rows differ only in name, host
// and route. The machine argument is pasted in unquoted: NULL for a direct connection, else an id
// in digits.
std::uint64_t insertDb(std::string_view name, const std::string& host, const std::string& machine) {
    auto& db = SharedMariaDb();
    db.ExecAsRoot(
        "INSERT INTO t_db (create_time, name, type, host, port, network, username, "
        "password, `database`, ssh_machine_id) VALUES (NOW(), " +
        quoted(name) + ", 'mysql', " + quoted(host) + ", " + std::to_string(db.Port()) +
        ", 'tcp', " + quoted(db.User()) + ", " + quoted(db.Password()) + ", " +
        quoted(db.Database()) + ", " + machine + ")");
    return std::stoull(db.QueryAsRoot("SELECT MAX(id) FROM t_db").at(0).at(0).value());
}

}  // namespace

int main() {
    const int rows = envInt("ROWS", 100000);
    const int rounds = envInt("RUNS", 7);
    try {
        auto& db = SharedMariaDb();
        SshServer jump;
        jump.Start();
        tests::support::SshdOptions innerOptions;
        innerOptions.ListenHost = "127.0.0.2";
        SshServer inner(innerOptions);
        inner.Start();
        // The server takes a single known-hosts path but meets both sshd, so one file carries both
        // host keys.
        const std::string knownHosts = jump.WriteFile(
            "known_hosts_bench", jump.KnownHostsLine() + "\n" + inner.KnownHostsLine() + "\n");

        db.ExecAsRoot(
            "INSERT INTO t_account (id, username, password, status) VALUES (1, "
            "'bench', 'x', 1)");
        const auto jumpId = insertMachine(jump, "bench-jump", "NULL");
        // A second row for the same sshd as bench-jump: the one-hop way and the jump host of the
        // two-hop way do not share a machine row.
        const auto machineId = insertMachine(jump, "bench-machine", "NULL");
        const auto innerId = insertMachine(inner, "bench-inner", std::to_string(jumpId));
        // The entry seconds[r] belongs to round r, whatever the order within the round, so entries
        // of different ways can be compared by index.
        struct Way {
            std::string name;
            std::uint64_t dbId;
            std::vector<double> seconds;
        };
        // The direct way must stay first, because the ratios at the end take index 0 as their
        // base.
        std::vector<Way> ways = {
            {"direct", insertDb("direct", "127.0.0.1", "NULL"), {}},
            {"through a machine", insertDb("tunnel", "127.0.0.1", std::to_string(machineId)), {}},
            {"through a jump host and a machine",
             insertDb("tunnel-jump", "127.0.0.1", std::to_string(innerId)),
             {}},
        };

        tests::support::ServerConfig config;
        config.Mysql = db.MysqlConfig();
        config.TokenKey = std::string(kTokenKey);
        config.ExtraServerYaml = "known-hosts: \"" + knownHosts + "\"\n";
        tests::support::ServerProcess server(config);

        // The query is percent-encoded because it travels in the URL. The table seq_1_to_N comes
        // from MariaDB's sequence engine, which generates the rows without a stored table; row 3
        // holds 3, 'row 3', 21 and the time.
        const std::string sql =
            "SELECT%20seq,%20CONCAT('row%20',%20seq)%20AS%20name,%20seq%20*%207%20AS%20n,"
            "%20NOW()%20AS%20t%20FROM%20seq_1_to_" +
            std::to_string(rows);
        auto query = [&](const Way& way) {
            auto answer = server.Fetch(
                "GET", "/api/dbs/" + std::to_string(way.dbId) + "/select?selectSql=" + sql, {},
                {{"Authorization", token()}});
            // Success is judged by the start of the body; rfind with position 0 looks only there
            // and does not scan a large answer. The error text is cut to 300 characters for the
            // same reason.
            if (answer.Body.rfind(R"({"code":200)", 0) != 0) {
                throw std::runtime_error(way.name + ": " + answer.Body.substr(0, 300));
            }
            return answer.Body.size();
        };
        std::size_t bytes = 0;
        // These first queries are not timed. The size kept is that of the last way, and it stands
        // for all of them in the report because the query is the same.
        for (const auto& way : ways) {
            bytes = query(way);  // opens the pool and the tunnels
        }
        for (int round = 0; round < rounds; ++round) {
            // Which way goes first turns with each round.
            for (std::size_t k = 0; k < ways.size(); ++k) {
                // With three ways, round 0 runs 0, 1, 2, round 1 runs 1, 2, 0 and round 2 runs 2,
                // 0, 1, so no way always profits from its place.
                Way& way = ways[(k + static_cast<std::size_t>(round)) % ways.size()];
                const auto start = Clock::now();
                query(way);
                way.seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            }
        }

        std::printf("db_tunnel benchmark: %d rows (%.1f MiB of JSON), %d alternating rounds\n",
                    rows, static_cast<double>(bytes) / 1048576.0, rounds);
        for (const auto& way : ways) {
            const double m = median(way.seconds);
            std::printf("  %-36s median %7.3f s  %10.0f rows/s\n", way.name.c_str(), m, rows / m);
        }
        // Both ways return the same number of rows, so the ratio of rates is the direct time over
        // the tunnel time: 0.40 s against 0.50 s gives 0.80. Dividing within a round keeps slow
        // drift of the host out of the result.
        for (std::size_t w = 1; w < ways.size(); ++w) {
            std::vector<double> ratios;
            for (int r = 0; r < rounds; ++r) {
                ratios.push_back(ways[0].seconds[r] / ways[w].seconds[r]);
            }
            std::printf("  %s / direct rows/s, median of rounds: %.2f (goal >= 0.8)\n",
                        ways[w].name.c_str(), median(ratios));
        }
    } catch (const std::exception& e) {
        std::cerr << "db_tunnel_bench: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
