#pragma once

// A private MariaDB server for the integration tests, started once per test process on first
// use and killed (by pid) when the process exits.
//
//   auto& db = tests::support::SharedMariaDb();  // starts the server on first call; throws
//                                                // std::runtime_error when it cannot start
//   db.Host(), db.Port()                         // "127.0.0.1" and a free TCP port
//   db.User(), db.Password()                     // the application user; it holds all rights
//                                                // on every database named opsconsole_*
//   db.Database()                                // "opsconsole_test": migrated up (every
//                                                // file of deploy/migrations), empty rows
//   db.ExecAsRoot("DELETE FROM t; INSERT ...")   // statements as root (several may be joined
//                                                // by ';'), in db.Database() unless `schema`
//                                                // is given; throws with the server's message
//   db.QueryAsRoot("SELECT ...")                 // the rows of one query as root, cells as
//                                                // text, NULL as std::nullopt
//   db.CreateDatabase("opsconsole_x", Schema::Load)  // drops and creates a database, migrated
//                                                // up (Schema::None: empty)
//   db.Kill(), db.Restart()                      // a crash, and the server back on its port
//   db.MysqlConfig()                             // a config::Mysql section for Database()
//   db.MysqlConfig("opsconsole_x", "parseTime=True")  // ... for another database / options
//   tests::support::OpenAppDb(db.MysqlConfig())  // a MysqlPool over it (throws on failure)
//   tests::support::OpenTestAppDb()              // OpenAppDb(db.MysqlConfig())
//
// All members are safe to call from several threads. The server listens on 127.0.0.1 only and
// on a socket in its directory /tmp/opsconsole-test-XXXXXX, which is removed at exit unless
// the environment holds OPSCONSOLE_KEEP_TEST_DIRS=1 (then the server is stopped cleanly and
// the path is printed on standard error). Tests share the server: each test uses its own rows,
// tables or database so that the order of tests does not matter.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/config/config.h"

namespace base::model {
class MysqlPool;
}

namespace tests::support {

enum class Schema { None, Load };

// How one node of a Galera cluster on loopback joins its group (see galera_cluster.h).
struct GaleraNode {
    std::string Name;
    std::string ClusterAddress;  // "gcomm://127.0.0.1:a,127.0.0.1:b,..."
    int GroupPort = 0;           // group communication
    int IstPort = 0;             // incremental state transfer
    int SstPort = 0;             // full state transfer (rsync)
    // The first node installs the data, starts a new cluster and creates the application
    // user and database; the others join it and receive all of that by state transfer.
    bool Bootstrap = false;
};

using SqlRow = std::vector<std::optional<std::string>>;

class MariaDbServer {
  public:
    // Installs a data directory and starts the server; throws std::runtime_error on failure.
    MariaDbServer();
    // A Galera node on a free port; returns once the node is Synced with its group.
    explicit MariaDbServer(GaleraNode node, int port);
    ~MariaDbServer();
    MariaDbServer(const MariaDbServer&) = delete;
    MariaDbServer& operator=(const MariaDbServer&) = delete;

    const std::string& Host() const { return host_; }
    int Port() const { return port_; }
    const std::string& User() const { return user_; }
    const std::string& Password() const { return password_; }
    const std::string& Database() const { return database_; }
    const std::string& Directory() const { return dir_; }
    const std::string& SocketPath() const { return socket_; }

    // Kills the server at once, as a crash would; its data stays for Restart.
    void Kill();
    // Starts a killed server again on the same port with the same data; throws
    // std::runtime_error when it does not come up. Nothing happens while it runs. A Galera
    // node rejoins its group and returns once it is Synced again.
    void Restart();
    bool Running() const { return pid_ > 0; }

    // Runs one or more statements as root; `schema` empty means Database().
    void ExecAsRoot(std::string_view sql, std::string_view schema = {}) const;
    // The rows of one query run as root; `schema` empty means Database().
    std::vector<SqlRow> QueryAsRoot(std::string_view sql, std::string_view schema = {}) const;
    // Drops `name` when it exists and creates it empty, or migrated up (the application
    // tables and t_schema_migration).
    void CreateDatabase(std::string_view name, Schema schema) const;

    // The mysql section of a configuration for `database` (empty: Database()) with the
    // connection options `options` and the limits max-idle-conns 2, max-open-conns 0.
    base::config::Mysql MysqlConfig(std::string_view database = {},
                                    std::string_view options = kDefaultOptions) const;

    static constexpr std::string_view kDefaultOptions = "charset=utf8mb4&parseTime=True&loc=Local";

  private:
    void start();
    // Starts mariadbd on port_ and waits until it answers: false when it exits first.
    bool launch();
    void stop();
    // Whether a Galera node reports wsrep_local_state_comment "Synced".
    bool synced() const;
    std::vector<std::string> galeraArgs() const;

    std::optional<GaleraNode> galera_;
    std::string host_ = "127.0.0.1";
    int port_ = 0;
    std::string user_ = "opsconsole";
    std::string password_ = "ops-Test-pw1";
    std::string database_ = "opsconsole_test";
    std::string dir_;
    std::string socket_;
    int pid_ = -1;
    bool keepDir_ = false;
};

// The server of this test process, started on first call.
MariaDbServer& SharedMariaDb();

// Opens a pool from a mysql section (pool limits applied); throws std::runtime_error.
std::shared_ptr<base::model::MysqlPool> OpenAppDb(const base::config::Mysql& mysql);

// Opens a pool over `database` (empty: the shared server's Database()) of the shared server.
std::shared_ptr<base::model::MysqlPool> OpenTestAppDb(std::string_view database = {});

}  // namespace tests::support
