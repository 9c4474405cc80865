/*
 * Runs a MariaDB server as a child process in a temporary directory, alone or as one Galera node,
 * and hands out root queries over its Unix socket and pools that log in as the application user.
 * Both constructors go through start(), which prepares the directory and data and calls launch();
 * Restart() calls launch() alone and so finds the data that Kill() left. Whether galera_ holds a
 * value decides between the two kinds of server. A positive pid_ stands for a child still to be
 * reaped, and Kill(), Restart() and stop() act on it.
 */
#include "support/mariadb_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mysql.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/model/migrate/app_migrations.h"
#include "base/model/migrate/migrator.h"
#include "base/model/mysql/connect_options.h"
#include "base/model/mysql/mysql_library.h"
#include "base/model/mysql/mysql_pool.h"
#include "tests/support/test_env.h"

#ifndef OPSCONSOLE_SOURCE_DIR
#error "OPSCONSOLE_SOURCE_DIR must name the source tree"
#endif

namespace tests::support {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Applies to each launch() on its own, so a start that has to retry can take longer in total.
constexpr auto kStartTimeout = std::chrono::seconds(120);
constexpr auto kPollInterval = std::chrono::milliseconds(20);

// A file that cannot be opened reads as empty text, so building an error message does not fail on
// a missing log. Of a 5000-byte log the last 4000 bytes are returned.
std::string readTail(const std::string& path, std::size_t maxBytes = 4000) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.size() > maxBytes ? text.substr(text.size() - maxBytes) : text;
}

struct Spawned {
    pid_t pid;
};

// Starts argv with standard output and error appended to logPath and standard input from
// inputPath (or /dev/null). When the calling thread is the process's main thread the child
// gets SIGKILL if this process dies, so a crashed test run leaves no server behind.
Spawned spawn(const std::vector<std::string>& args, const std::string& logPath,
              const std::string& inputPath = "/dev/null") {
    // The pointers borrow the strings in args, which outlive the fork. The array is built before
    // forking because the child of a process with several threads should not allocate memory
    // before exec.
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int inFd = ::open(inputPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (logFd < 0 || inFd < 0) {
        int err = errno;
        if (logFd >= 0) ::close(logFd);
        if (inFd >= 0) ::close(inFd);
        throw std::runtime_error("open " + logPath + " / " + inputPath + ": " + std::strerror(err));
    }
    // The death signal is tied to the thread that forked, not to the whole process: requested from
    // a worker thread, it would kill the server as soon as that thread ended. Thread id and
    // process id are equal only on the main thread.
    const bool onMainThread = ::syscall(SYS_gettid) == ::getpid();
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        if (onMainThread) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // A parent that died between fork and prctl would no longer trigger the signal. A
            // changed parent id reveals that case and the child gives up.
            if (::getppid() != parent) {
                ::_exit(127);
            }
        }
        ::dup2(inFd, 0);
        ::dup2(logFd, 1);
        ::dup2(logFd, 2);
        // Only the three standard streams reach the child: an inherited client socket or
        // server socket would keep that connection alive for as long as the child runs.
        if (::close_range(3, ~0U, 0) != 0) {
            ::_exit(127);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // Kept for the fork error below, since the two closes may overwrite errno. The child holds its
    // own copies of both descriptors.
    int err = errno;
    ::close(logFd);
    ::close(inFd);
    if (pid < 0) {
        throw std::runtime_error("fork: " + std::string(std::strerror(err)));
    }
    return {pid};
}

// Runs argv to its end; throws with the log's tail when it fails.
void runToEnd(const std::vector<std::string>& args, const std::string& logPath,
              const std::string& inputPath = "/dev/null") {
    Spawned child = spawn(args, logPath, inputPath);
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0) {
        // A signal handled in this process can interrupt the wait; the child is still running
        // then, so the wait is repeated.
        if (errno != EINTR) {
            throw std::runtime_error("waitpid: " + std::string(std::strerror(errno)));
        }
    }
    // The number reported is the raw wait status: a program that exits with code 1 shows as 256,
    // and one killed by signal 9 shows as 9.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(args[0] + " failed (status " + std::to_string(status) + "):\n" +
                                 readTail(logPath));
    }
}

// The first executable path wins, so the order of the candidates is the order of preference. When
// none fits, the error names just the first; the list must therefore not be empty.
std::string findProgram(std::initializer_list<const char*> candidates) {
    for (const char* c : candidates) {
        if (::access(c, X_OK) == 0) {
            return c;
        }
    }
    throw std::runtime_error("MariaDB program not found: " + std::string(*candidates.begin()));
}

// A root connection over the server's socket, closed on scope exit.
class RootConn {
  public:
    RootConn(const std::string& socket, std::string_view schema) {
        base::model::InitMysqlLibrary();
        h_ = mysql_init(nullptr);
        if (h_ == nullptr) {
            throw std::runtime_error("mysql_init failed");
        }
        unsigned protocol = MYSQL_PROTOCOL_SOCKET;
        mysql_optionsv(h_, MYSQL_OPT_PROTOCOL, &protocol);
        mysql_optionsv(h_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        // An empty schema connects without a default database, which is what the readiness probe
        // in launch() uses. The copy also supplies the terminating null byte that a string_view
        // may lack.
        std::string db(schema);
        if (mysql_real_connect(h_, "localhost", "root", "", db.empty() ? nullptr : db.c_str(), 0,
                               socket.c_str(), CLIENT_MULTI_STATEMENTS) == nullptr) {
            // The message lives in the handle, so it is copied before the handle is closed.
            // Closing happens here because the destructor does not run when the constructor
            // throws.
            std::string msg = mysql_error(h_);
            mysql_close(h_);
            h_ = nullptr;
            throw std::runtime_error("root connection failed: " + msg);
        }
    }
    ~RootConn() {
        if (h_ != nullptr) {
            mysql_close(h_);
        }
    }
    RootConn(const RootConn&) = delete;
    RootConn& operator=(const RootConn&) = delete;

    // Runs the text and walks every result; returns the rows of the first result set.
    std::vector<SqlRow> Run(std::string_view sql) {
        if (mysql_real_query(h_, sql.data(), sql.size()) != 0) {
            fail(sql);
        }
        std::vector<SqlRow> rows;
        bool first = true;
        for (;;) {
            // A null result has two meanings: with a field count of zero the statement simply
            // returns no rows, while a nonzero count means that the rows could not be fetched.
            MYSQL_RES* res = mysql_store_result(h_);
            if (res != nullptr) {
                unsigned n = mysql_num_fields(res);
                while (MYSQL_ROW row = mysql_fetch_row(res)) {
                    if (!first) {
                        continue;
                    }
                    // The lengths keep values that contain null bytes whole. SQL NULL becomes
                    // nullopt and so stays distinct from an empty string.
                    unsigned long* lengths = mysql_fetch_lengths(res);
                    SqlRow out;
                    out.reserve(n);
                    for (unsigned i = 0; i < n; ++i) {
                        if (row[i] == nullptr) {
                            out.emplace_back(std::nullopt);
                        } else {
                            out.emplace_back(std::string(row[i], lengths[i]));
                        }
                    }
                    rows.push_back(std::move(out));
                }
                mysql_free_result(res);
                // Cleared only after a real result set. In "SET SESSION x = 1; SELECT 1" the SET
                // yields none, so the rows returned are those of the SELECT.
                first = false;
            } else if (mysql_field_count(h_) != 0) {
                fail(sql);
            }
            // Zero means another result follows, a negative value that there are none left, and a
            // positive one that a later statement failed. Stopping after the first result would
            // hide such a failure.
            int next = mysql_next_result(h_);
            if (next > 0) {
                fail(sql);
            }
            if (next < 0) {
                break;
            }
        }
        return rows;
    }

  private:
    [[noreturn]] void fail(std::string_view sql) {
        throw std::runtime_error("Error " + std::to_string(mysql_errno(h_)) + ": " +
                                 mysql_error(h_) + "\n  in: " + std::string(sql.substr(0, 500)));
    }

    MYSQL* h_ = nullptr;
};

// Doubles each backtick inside the name so that it cannot end the quoting early: a`b becomes
// `a``b`.
std::string quoteIdentifier(std::string_view name) {
    std::string out = "`";
    for (char c : name) {
        if (c == '`') {
            out += '`';
        }
        out += c;
    }
    return out + "`";
}

}  // namespace

MariaDbServer::MariaDbServer() {
    keepDir_ = KeepTestDirs();
    dir_ = MakeTempDir("opsconsole-test");
    socket_ = dir_ + "/mysqld.sock";
    try {
        start();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the child process
        // and the directory are cleaned up here.
        stop();
        throw;
    }
}

// A Galera node keeps the port it is given, whereas the other constructor leaves the choice to
// start().
MariaDbServer::MariaDbServer(GaleraNode node, int port) : galera_(std::move(node)), port_(port) {
    keepDir_ = KeepTestDirs();
    dir_ = MakeTempDir("opsconsole-galera");
    socket_ = dir_ + "/mysqld.sock";
    try {
        start();
    } catch (...) {
        stop();
        throw;
    }
}

MariaDbServer::~MariaDbServer() { stop(); }

// The rsync state transfer runs a daemon as the server's user, which as root would turn into
// "nobody" and fail on a private directory: Galera nodes run as the mysql user instead.
std::vector<std::string> MariaDbServer::galeraArgs() const {
    // Needs galera_ to hold a value; launch() checks that before calling. An address without
    // members founds a new group, and the full list makes the node look for the existing one. Row
    // format, InnoDB and interleaved auto-increment locking are what Galera replication requires.
    const GaleraNode& g = *galera_;
    const std::string group = "127.0.0.1:" + std::to_string(g.GroupPort);
    return {"--wsrep-on=ON",
            "--wsrep-provider=/usr/lib/galera/libgalera_smm.so",
            "--wsrep-cluster-address=" + (g.Bootstrap ? std::string("gcomm://") : g.ClusterAddress),
            "--wsrep-cluster-name=opsconsole-test",
            "--wsrep-node-name=" + g.Name,
            "--wsrep-node-address=" + group,
            "--wsrep-provider-options=gmcast.listen_addr=tcp://" + group +
                ";ist.recv_addr=127.0.0.1:" + std::to_string(g.IstPort) +
                ";gcache.size=32M;evs.suspect_timeout=PT3S;evs.inactive_timeout=PT5S",
            "--wsrep-sst-method=rsync",
            "--wsrep-sst-receive-address=127.0.0.1:" + std::to_string(g.SstPort),
            "--binlog-format=ROW",
            "--default-storage-engine=InnoDB",
            "--innodb-autoinc-lock-mode=2"};
}

// A failed query counts as not synced, because launch() polls this while the node may still refuse
// connections. The status row has two columns, the variable's name and its value.
bool MariaDbServer::synced() const {
    try {
        auto rows = QueryAsRoot("SHOW STATUS LIKE 'wsrep_local_state_comment'", "mysql");
        return !rows.empty() && rows[0].size() == 2 && rows[0][1] == "Synced";
    } catch (const std::exception&) {
        return false;
    }
}

void MariaDbServer::start() {
    // Remembered now because the Bootstrap flag is cleared after the launch, before the decision
    // about the user is made.
    const bool galeraCreatesUser = galera_ && galera_->Bootstrap;
    const std::string installDb =
        findProgram({"/usr/bin/mariadb-install-db", "/usr/bin/mysql_install_db"});
    const std::string dataDir = dir_ + "/data";
    const std::string installLog = dir_ + "/install.log";
    const std::string serverLog = dir_ + "/mariadbd.log";

    // A starting mariadbd deletes every "#sql*" file in its tmpdir, including the temporary
    // tables of another instance still installing: each instance keeps its own.
    const std::string tmpDir = dir_ + "/tmp";
    if (::mkdir(tmpDir.c_str(), 0700) != 0) {
        throw std::runtime_error("cannot create " + tmpDir + ": " + std::strerror(errno));
    }
    if (galera_) {
        // The data directory is made before the chown so that the recursive change of owner covers
        // it and tmp alike; the server, running as mysql, has to write to both. Giving files to
        // another user takes root rights.
        if (::mkdir(dataDir.c_str(), 0700) != 0) {
            throw std::runtime_error("cannot create " + dataDir + ": " + std::strerror(errno));
        }
        ::chmod(dir_.c_str(), 0755);
        runToEnd({"/bin/chown", "-R", "mysql:mysql", dir_}, installLog);
    }
    if (!galera_ || galera_->Bootstrap) {
        runToEnd(
            {installDb, "--no-defaults", "--datadir=" + dataDir,
             galera_ ? "--user=mysql" : "--user=root", "--auth-root-authentication-method=normal",
             "--skip-test-db", "--tmpdir=" + tmpDir},
            installLog);
    }

    if (galera_) {
        // Every node's ports are chosen before the first starts, so there is nothing to retry.
        if (!launch()) {
            throw std::runtime_error("mariadbd (Galera node " + galera_->Name +
                                     ") stopped at start:\n" + readTail(serverLog));
        }
        // A rejoining node takes part in the group it finds rather than making a new one.
        galera_->Bootstrap = false;
        // Joining nodes receive the account and the database with the cluster's data, so only the
        // founding node goes on to create them.
        if (!galeraCreatesUser) {
            return;
        }
    } else {
        // The port is free when probed but may be taken before the server binds it: retry.
        for (int attempt = 0;; ++attempt) {
            // Each attempt probes for a new port. Attempts 0, 1 and 2 may be followed by another,
            // which makes four launches at most; a log tail without the address message ends the
            // loop at once, and a timeout in launch() passes straight through as an exception.
            port_ = FreePort();
            if (launch()) {
                break;
            }
            std::string log = readTail(serverLog);
            if (attempt < 3 && log.find("Address already in use") != std::string::npos) {
                continue;
            }
            throw std::runtime_error("mariadbd stopped at start:\n" + log);
        }
    }

    // The application user, its database and the tables.
    ExecAsRoot("CREATE USER '" + user_ + "'@'%' IDENTIFIED BY '" + password_ +
                   "';"
                   "GRANT ALL PRIVILEGES ON `opsconsole\\_%`.* TO '" +
                   user_ + "'@'%'",
               "mysql");
    // Has to follow the grant, since loading the schema logs in as the application user. The
    // escaped underscore in the grant is literal: opsconsole_x is covered, opsconsoleAx is not.
    CreateDatabase(database_, Schema::Load);
}

// Returns true once the server is usable and false if the process ended first, with the child
// already reaped. A server that keeps running without becoming ready makes it throw.
bool MariaDbServer::launch() {
    const std::string server = findProgram({"/usr/sbin/mariadbd", "/usr/sbin/mysqld"});
    const std::string dataDir = dir_ + "/data";
    const std::string serverLog = dir_ + "/mariadbd.log";
    // The server accepts --no-defaults only as its first option. The InnoDB settings trade
    // durability for speed: the log is handed to the operating system at each commit but not
    // forced to disk, so commits survive a SIGKILL of the server, though not necessarily a power
    // failure.
    std::vector<std::string> args = {server,
                                     "--no-defaults",
                                     "--datadir=" + dataDir,
                                     "--socket=" + socket_,
                                     "--port=" + std::to_string(port_),
                                     galera_ ? "--user=mysql" : "--user=root",
                                     "--bind-address=127.0.0.1",
                                     "--pid-file=" + dir_ + "/mariadbd.pid",
                                     "--log-error=" + serverLog,
                                     "--tmpdir=" + dir_ + "/tmp",
                                     "--skip-name-resolve",
                                     "--character-set-server=utf8mb4",
                                     "--collation-server=utf8mb4_general_ci",
                                     "--max-connections=500",
                                     "--innodb-buffer-pool-size=64M",
                                     "--innodb-flush-log-at-trx-commit=2",
                                     "--skip-innodb-doublewrite"};
    if (galera_) {
        for (auto& a : galeraArgs()) {
            args.push_back(std::move(a));
        }
    }
    // Stored before the wait begins, so that if the timeout throws, stop() still knows which
    // process to end.
    pid_ = spawn(args, dir_ + "/mariadbd.out").pid;
    const auto deadline = Clock::now() + kStartTimeout;
    std::string lastError;
    while (Clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // The process has been reaped and its id may be reused, so no later call may send it a
            // signal.
            pid_ = -1;
            return false;
        }
        try {
            // The server binds its TCP port before it answers on the socket.
            RootConn probe(socket_, {});
            probe.Run("SELECT 1");
            // A Galera node can answer queries while it is still catching up, so it must also
            // report Synced. Because synced() swallows its own errors, lastError holds only
            // failures of the probe.
            if (!galera_ || synced()) {
                return true;
            }
        } catch (const std::exception& e) {
            lastError = e.what();
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    throw std::runtime_error("mariadbd did not answer within " +
                             std::to_string(kStartTimeout.count()) + " s (" + lastError + "):\n" +
                             readTail(serverLog));
}

// The wait after SIGKILL blocks until the process is gone, which releases its ports and data files
// for Restart(). The directory stays, and without a running child the call does nothing.
void MariaDbServer::Kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

// Does nothing while the server is running. The port, socket and data directory stay the same, so
// configurations handed out earlier remain valid; for that reason there is no retry on another
// port.
void MariaDbServer::Restart() {
    if (pid_ > 0) {
        return;
    }
    if (!launch()) {
        throw std::runtime_error("mariadbd stopped at restart:\n" +
                                 readTail(dir_ + "/mariadbd.log"));
    }
}

// Also runs after a constructor failed halfway, so the child and the directory are each checked
// before being cleaned up.
void MariaDbServer::stop() {
    if (pid_ > 0) {
        // A kept directory should be reusable: stop cleanly then. Otherwise kill at once.
        ::kill(pid_, keepDir_ ? SIGTERM : SIGKILL);
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        int status = 0;
        // Zero means that the child is still running; any other value, an error included, ends the
        // loop. After 60 seconds SIGKILL follows, this time with a blocking wait so that no zombie
        // remains.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(kPollInterval);
        }
        pid_ = -1;
    }
    if (dir_.empty()) {
        return;
    }
    if (keepDir_) {
        std::cerr << "MariaDB test directory kept: " << dir_ << "\n";
    } else {
        // With the error code a failed removal is ignored rather than thrown. An exception from
        // here would leave the destructor or take the place of the start error being rethrown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
}

// An empty schema stands for database_, so statements that run before that database exists must
// name another one, as start() does with "mysql". Each call opens its own connection, and session
// settings do not carry over to the next.
void MariaDbServer::ExecAsRoot(std::string_view sql, std::string_view schema) const {
    RootConn conn(socket_, schema.empty() ? std::string_view(database_) : schema);
    conn.Run(sql);
}

std::vector<SqlRow> MariaDbServer::QueryAsRoot(std::string_view sql,
                                               std::string_view schema) const {
    RootConn conn(socket_, schema.empty() ? std::string_view(database_) : schema);
    return conn.Run(sql);
}

void MariaDbServer::CreateDatabase(std::string_view name, Schema schema) const {
    const std::string quoted = quoteIdentifier(name);
    // An existing database of this name is dropped with its contents. The connection uses "mysql"
    // because the named database may not exist yet.
    ExecAsRoot("DROP DATABASE IF EXISTS " + quoted + "; CREATE DATABASE " + quoted +
                   " CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci",
               "mysql");
    // With any other Schema value the database is left empty.
    if (schema == Schema::Load) {
        // As an operator makes one: every migration of deploy/migrations, through the runner.
        auto migrations = base::model::migrate::AppMigrations();
        if (migrations.has_error()) {
            throw std::runtime_error(migrations.error().Message());
        }
        // Migrations run as the application user, so the name must fall under the grant made in
        // start(). The pool is declared before the migrator that refers to it and is therefore
        // destroyed after it.
        auto pool = OpenAppDb(MysqlConfig(name));
        base::model::migrate::Migrator migrator(*pool, std::move(*migrations),
                                                [](std::string_view) {});
        if (auto done = migrator.Up(); done.has_error()) {
            throw std::runtime_error("migrating " + std::string(name) + ": " +
                                     done.error().Message());
        }
    }
}

// The port travels inside Host as "host:port". An empty database name selects database_.
base::config::Mysql MariaDbServer::MysqlConfig(std::string_view database,
                                               std::string_view options) const {
    base::config::Mysql mysql;
    mysql.Host = host_ + ":" + std::to_string(port_);
    mysql.Config = std::string(options);
    mysql.Dbname = database.empty() ? database_ : std::string(database);
    mysql.Username = user_;
    mysql.Password = password_;
    mysql.MaxIdleConns = 2;
    mysql.MaxOpenConns = 0;
    return mysql;
}

MariaDbServer& SharedMariaDb() {
    static std::mutex mu;
    // Destroyed at exit, which kills the server, whichever thread started it.
    static std::unique_ptr<MariaDbServer> server;
    static std::string failure;
    // Held during the whole start, so threads that ask at the same time wait for one server
    // instead of starting several.
    std::lock_guard lock(mu);
    if (!server) {
        if (!failure.empty()) {
            throw std::runtime_error(failure);
        }
        try {
            server = std::make_unique<MariaDbServer>();
        } catch (const std::exception& e) {
            // Remembered so that each later caller fails at once with the same message instead of
            // waiting through another start that may take minutes.
            failure = e.what();
            throw;
        }
    }
    return *server;
}

std::shared_ptr<base::model::MysqlPool> OpenAppDb(const base::config::Mysql& mysql) {
    base::model::ConnectOptions options;
    if (auto err = base::model::MysqlOptionsFromConfig(mysql, options); err.has_error()) {
        throw std::runtime_error("mysql options: " + err.error().Message());
    }
    auto pool = base::model::MysqlPool::Open(std::move(options));
    // The ping brings a wrong address or login to light here, with a clear message, rather than in
    // a test's first query.
    if (auto err = pool->Ping(); err.has_error()) {
        throw std::runtime_error("mysql ping: " + err.error().Message());
    }
    pool->SetMaxIdleConns(mysql.MaxIdleConns);
    pool->SetMaxOpenConns(mysql.MaxOpenConns);
    return pool;
}

// Starts the shared server on first use but does not create the database: a name other than the
// default one needs CreateDatabase() first.
std::shared_ptr<base::model::MysqlPool> OpenTestAppDb(std::string_view database) {
    return OpenAppDb(SharedMariaDb().MysqlConfig(database));
}

}  // namespace tests::support
