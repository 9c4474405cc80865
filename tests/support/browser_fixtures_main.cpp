// test_fixtures: the servers behind the browser tests and the page benchmarks, in one process.
//
//   build/test_fixtures [--web-root DIR] [--big-rows N] [--admin] [--asset-grants] [--inner-sshd]
//
// Starts a private MariaDB and an sshd on free loopback ports, seeds the application database
// (an account, a reachable machine whose host key is known, an unreachable one, a registered
// database "shop" with a few tables and, with --big-rows, a table `big` of N rows), starts
// build/opsconsole serving the built page of DIR (default build/web) at "/" and prints one
// JSON line on standard output. With --admin the account holds the role admin, the server has
// a secret-key and its known-hosts file starts empty (every host key is still to approve).
// With --asset-grants the server runs with asset-access: grants, a second registered database
// "hidden" exists, and a colleague account without admin is granted view, run and query on a
// group holding web-1 and shop only (its name and password are in "colleague"); a newcomer
// account without admin has no grant yet ("newcomer"). With --inner-sshd a second sshd that
// takes keys only listens on 127.0.0.2, a machine to register behind web-1 ("innerSshd", with
// its empty authorized_keys file); it is not registered.
//
//   {"url":"http://127.0.0.1:PORT","username":"…","password":"…","tokenKey":"…",
//    "machine":{"id":1,"name":"web-1"},"brokenMachine":{"id":2,"name":"offline-1"},
//    "db":{"id":1,"name":"shop"},"serverDir":"/tmp/…","serverPid":N,
//    "sshd":{"host":"127.0.0.1","port":N,"user":"…","password":"…"},
//    "dbServer":{"host":"127.0.0.1","port":N,"user":"…","password":"…","database":"…"}}
// (dbServer: the MariaDB server and login of "shop", to register it again).
//
// Everything is stopped when standard input closes (or on SIGTERM / SIGINT). Needs root, as
// the sshd fixture does.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "devops/models/password.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/server_process.h"
#include "tests/support/ssh_server.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace tests::support;

constexpr std::string_view kUsername = "operator";
constexpr std::string_view kColleague = "colleague";
constexpr std::string_view kNewcomer = "newcomer";
constexpr std::string_view kPassword = "console-Test-pw1";
constexpr std::string_view kTokenKey = "browser-test-token-key-0123456789abcdef";
constexpr std::string_view kShopSchema = "opsconsole_shop";
constexpr std::string_view kSecretKey =
    "5f0e1d2c3b4a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";

struct Options {
    std::string webRoot = OPSCONSOLE_WEB_ROOT;
    long bigRows = 0;
    bool admin = false;
    bool assetGrants = false;
    bool innerSshd = false;
};

Options parseArgs(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--web-root" && i + 1 < argc) {
            o.webRoot = argv[++i];
        } else if (arg == "--big-rows" && i + 1 < argc) {
            o.bigRows = std::strtol(argv[++i], nullptr, 10);
        } else if (arg == "--admin") {
            o.admin = true;
        } else if (arg == "--asset-grants") {
            o.assetGrants = true;
        } else if (arg == "--inner-sshd") {
            o.innerSshd = true;
        } else {
            throw std::invalid_argument(
                "usage: test_fixtures [--web-root DIR] [--big-rows N] [--admin] [--asset-grants] "
                "[--inner-sshd]");
        }
    }
    return o;
}

std::string sqlQuoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "'";
}

// Only fixed ASCII texts and paths go into the JSON line; quotes and backslashes are escaped.
std::string jsonQuoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

std::uint64_t lastId(const MariaDbServer& db, std::string_view table, std::string_view schema) {
    auto rows = db.QueryAsRoot("SELECT MAX(id) FROM " + std::string(table), schema);
    if (rows.empty() || !rows[0][0]) {
        throw std::runtime_error("no row in " + std::string(table));
    }
    return std::stoull(*rows[0][0]);
}

void seedShop(const MariaDbServer& db, long bigRows) {
    db.CreateDatabase(kShopSchema, Schema::None);
    db.ExecAsRoot(
        "CREATE TABLE item (id INT PRIMARY KEY AUTO_INCREMENT COMMENT '主键', "
        "name VARCHAR(64) NOT NULL COMMENT '商品名', price DECIMAL(10,2), "
        "created DATETIME) COMMENT '商品';"
        "INSERT INTO item (name, price, created) VALUES "
        "('apple', 1.20, '2024-05-01 10:00:00'), ('banana', 0.50, '2024-05-02 11:30:00'), "
        "('cherry, red', 7.00, NULL), ('数据库', 3.14, '2024-05-03 09:15:00');"
        "CREATE TABLE customer (id INT PRIMARY KEY, email VARCHAR(128) UNIQUE, city "
        "VARCHAR(64));"
        "INSERT INTO customer VALUES (1, 'ann@example.test', 'Oslo'), "
        "(2, 'bo@example.test', 'Lyon')",
        kShopSchema);
    if (bigRows > 0) {
        db.ExecAsRoot(
            "CREATE TABLE big (id INT PRIMARY KEY, name VARCHAR(32), amount DECIMAL(12,2), "
            "note VARCHAR(64), at DATETIME);"
            "INSERT INTO big SELECT seq, CONCAT('row-', seq), seq * 1.25, REPEAT('x', seq % 40), "
            "'2024-01-01 00:00:00' + INTERVAL seq SECOND FROM seq_1_to_" +
                std::to_string(bigRows),
            kShopSchema);
    }
}

volatile sig_atomic_t stopRequested = 0;

void onSignal(int) { stopRequested = 1; }

// Returns when standard input reaches its end or a stop signal arrives.
void waitForStdinEnd() {
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the signal interrupts read()
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    char buf[256];
    while (stopRequested == 0) {
        ssize_t n = ::read(0, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EINTR)) {
            return;
        }
    }
}

int run(const Options& options) {
    if (!fs::is_regular_file(fs::path(options.webRoot) / "index.html")) {
        throw std::runtime_error(options.webRoot +
                                 "/index.html is missing; build the page first (scripts/build)");
    }
    const std::string webRoot = fs::canonical(options.webRoot).string();

    auto& db = SharedMariaDb();
    SshServer sshd;
    sshd.Start();
    std::unique_ptr<SshServer> inner;
    if (options.innerSshd) {
        inner =
            std::make_unique<SshServer>(SshdOptions{.KeysOnly = true, .ListenHost = "127.0.0.2"});
    }

    db.ExecAsRoot(
        "INSERT INTO t_account (create_time, creator_id, creator, username, password, "
        "status) VALUES (NOW(), 0, 'fixture', " +
        std::string(sqlQuoted(kUsername)) + ", " +
        sqlQuoted(devops::models::HashPassword(kPassword)) + ", 1)");
    // The account reads the audit pages too.
    db.ExecAsRoot("INSERT INTO t_role (name, account_id) VALUES ('admin', " +
                  std::to_string(lastId(db, "t_account", db.Database())) + ")");
    MachineRow reachable;
    reachable.Name = "web-1";
    const auto machineId = InsertMachine(sshd, reachable);
    MachineRow unreachable;
    unreachable.Name = "offline-1";
    unreachable.Port = FreePort();
    const auto brokenId = InsertMachine(sshd, unreachable);
    MachineRow second;
    second.Name = "web-2";  // the same sshd, for jobs on several machines
    InsertMachine(sshd, second);
    seedShop(db, options.bigRows);
    db.ExecAsRoot(
        "INSERT INTO t_db (create_time, creator_id, creator, name, type, host, port, network, "
        "username, password, `database`) VALUES (NOW(), 1, 'fixture', 'shop', 'mysql', " +
        sqlQuoted(db.Host()) + ", " + std::to_string(db.Port()) + ", 'tcp', " +
        sqlQuoted(db.User()) + ", " + sqlQuoted(db.Password()) + ", " + sqlQuoted(kShopSchema) +
        ")");
    const auto dbId = lastId(db, "t_db", db.Database());

    // The server reads its probe scripts from machine/shell under its working directory.
    const std::string workDir = MakeTempDir("opsconsole-browser");
    fs::create_directories(workDir + "/machine");
    fs::create_directory_symlink(std::string(OPSCONSOLE_SOURCE_DIR) + "/deploy/shell",
                                 workDir + "/machine/shell");

    std::string assetYaml;
    if (options.assetGrants) {
        db.ExecAsRoot(
            "INSERT INTO t_db (create_time, name, type, host, port, network, username, password, "
            "`database`) VALUES (NOW(), 'hidden', 'mysql', " +
            sqlQuoted(db.Host()) + ", " + std::to_string(db.Port()) + ", 'tcp', " +
            sqlQuoted(db.User()) + ", " + sqlQuoted(db.Password()) + ", " + sqlQuoted(kShopSchema) +
            ")");
        db.ExecAsRoot(
            "INSERT INTO t_account (create_time, username, password, status) VALUES "
            "(NOW(), " +
            std::string(sqlQuoted(kColleague)) + ", " +
            sqlQuoted(devops::models::HashPassword(kPassword)) + ", 1)");
        const std::string colleague = std::to_string(lastId(db, "t_account", db.Database()));
        db.ExecAsRoot(
            "INSERT INTO t_account (create_time, username, password, status) VALUES "
            "(NOW(), " +
            std::string(sqlQuoted(kNewcomer)) + ", " +
            sqlQuoted(devops::models::HashPassword(kPassword)) + ", 1)");
        db.ExecAsRoot(
            "INSERT INTO t_asset_group (name) VALUES ('colleague');"
            "INSERT INTO t_asset_group_member (group_id, kind, asset_id) VALUES "
            "((SELECT MAX(id) FROM t_asset_group), 'machine', " +
            std::to_string(machineId) + "), ((SELECT MAX(id) FROM t_asset_group), 'db', " +
            std::to_string(dbId) +
            ");"
            "INSERT INTO t_asset_grant (group_id, account_id, actions) VALUES "
            "((SELECT MAX(id) FROM t_asset_group), " +
            colleague + ", 'view,run,query')");
        assetYaml = "asset-access: grants\n";
    }

    std::string knownHosts = sshd.KnownHostsPath();
    if (options.admin) {
        db.ExecAsRoot(
            "INSERT INTO t_role (name, account_id) SELECT 'admin', id FROM t_account "
            "WHERE username = " +
            sqlQuoted(kUsername));
        knownHosts = workDir + "/known_hosts";
        std::ofstream(knownHosts).flush();
    }

    {
        ServerConfig config;
        config.Mysql = db.MysqlConfig();
        config.TokenKey = std::string(kTokenKey);
        config.WorkDir = workDir;
        config.ExtraServerYaml = "known-hosts: " + jsonQuoted(knownHosts) +
                                 "\nsecret-key: " + std::string(kSecretKey) +
                                 "\nrecordings: " + jsonQuoted(workDir + "/recordings") +
                                 "\n"
                                 "static:\n"
                                 "  - relative-path: /assets\n"
                                 "    root: " +
                                 jsonQuoted(webRoot + "/assets") +
                                 "\n"
                                 "static-file:\n"
                                 "  - relative-path: /\n"
                                 "    filepath: " +
                                 jsonQuoted(webRoot + "/index.html") + "\n" + assetYaml;
        ServerProcess server(config);

        std::cout << "{\"url\":" << jsonQuoted("http://127.0.0.1:" + std::to_string(server.Port()))
                  << ",\"username\":" << jsonQuoted(kUsername)
                  << ",\"password\":" << jsonQuoted(kPassword)
                  << ",\"colleague\":" << jsonQuoted(kColleague)
                  << ",\"newcomer\":" << jsonQuoted(kNewcomer)
                  << ",\"tokenKey\":" << jsonQuoted(kTokenKey)
                  << ",\"machine\":{\"id\":" << machineId
                  << ",\"name\":\"web-1\"},\"brokenMachine\":{\"id\":" << brokenId
                  << ",\"name\":\"offline-1\"},\"db\":{\"id\":" << dbId
                  << ",\"name\":\"shop\"},\"serverDir\":" << jsonQuoted(server.Directory())
                  << ",\"serverPid\":" << server.Pid()
                  << ",\"sshd\":{\"host\":" << jsonQuoted(sshd.Host())
                  << ",\"port\":" << sshd.Port() << ",\"user\":" << jsonQuoted(sshd.User())
                  << ",\"password\":" << jsonQuoted(sshd.Password())
                  << ",\"authorizedKeys\":" << jsonQuoted(sshd.AuthorizedKeysPath()) << "}"
                  << ",\"dbServer\":{\"host\":" << jsonQuoted(db.Host())
                  << ",\"port\":" << db.Port() << ",\"user\":" << jsonQuoted(db.User())
                  << ",\"password\":" << jsonQuoted(db.Password())
                  << ",\"database\":" << jsonQuoted(kShopSchema) << "}";
        if (inner) {
            std::cout << ",\"innerSshd\":{\"host\":" << jsonQuoted(inner->Host())
                      << ",\"port\":" << inner->Port() << ",\"user\":" << jsonQuoted(inner->User())
                      << ",\"authorizedKeys\":" << jsonQuoted(inner->AuthorizedKeysPath()) << "}";
        }
        std::cout << "}" << std::endl;

        waitForStdinEnd();
    }
    std::error_code ec;
    fs::remove_all(workDir, ec);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(parseArgs(argc, argv));
    } catch (const std::exception& e) {
        std::cerr << "test_fixtures: " << e.what() << "\n";
        return 1;
    }
}
