/*
 * Sets up the databases that tests register as targets, on the shared MariaDB server. The
 * constructor creates both databases and the account as root, then loads the tables. After that,
 * Row and Pool describe or open the target as that account, and Register writes a row into an
 * application's t_db, again as root. SharedTargetDb runs the setup for the whole process, so tests
 * share one target and should leave its contents alone.
 */
#include "tests/devops/db/target_db.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "base/model/mysql/connect_options.h"
#include "base/model/mysql/mysql_pool.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/test_env.h"

namespace tests::target {
namespace {

// Every common column type, with the text the server gives for the first row.
constexpr std::string_view kTables = R"sql(
CREATE TABLE all_types (
    id INT NOT NULL AUTO_INCREMENT COMMENT '主键',
    c_tinyint TINYINT NULL,
    c_int INT NULL,
    c_bigint_u BIGINT UNSIGNED NULL,
    c_decimal DECIMAL(10,2) NULL,
    c_float FLOAT NULL,
    c_double DOUBLE NULL,
    c_date DATE NULL,
    c_datetime DATETIME NULL,
    c_datetime6 DATETIME(6) NULL,
    c_timestamp TIMESTAMP NULL DEFAULT NULL,
    c_time TIME NULL,
    c_char CHAR(4) NULL,
    c_varchar VARCHAR(64) NULL COMMENT '名称',
    c_blob BLOB NULL,
    PRIMARY KEY (id),
    UNIQUE KEY uk_varchar (c_varchar)
) ENGINE = InnoDB COMMENT '所有类型';
INSERT INTO all_types VALUES (1, -128, -2147483648, 18446744073709551615, 12345678.91, 1.5,
    3.14159, '2021-04-20', '2021-04-20 10:00:00', '2021-04-20 10:00:00.123456',
    '2021-04-20 10:00:00', '-838:59:59', '中文', '汉字 text', X'FF00FE41');
INSERT INTO all_types (id) VALUES (2);
CREATE VIEW v_names AS SELECT id, c_varchar FROM all_types;
CREATE TABLE empty_table (k VARCHAR(8) NOT NULL, PRIMARY KEY (k)) ENGINE = InnoDB
)sql";

}  // namespace

TargetDb::TargetDb() {
    auto& server = support::SharedMariaDb();
    server.CreateDatabase(database_, support::Schema::None);
    server.CreateDatabase(emptyDatabase_, support::Schema::None);
    // The DROP lets the setup run again on a server that still has the account, where CREATE USER
    // alone would fail. The account gets SELECT and nothing more, so a write attempted through it
    // is refused by the server.
    server.ExecAsRoot("DROP USER IF EXISTS '" + user_ + "'@'%';" + "CREATE USER '" + user_ +
                          "'@'%' IDENTIFIED BY '" + password_ + "';" + "GRANT SELECT ON `" +
                          database_ + "`.* TO '" + user_ + "'@'%';" + "GRANT SELECT ON `" +
                          emptyDatabase_ + "`.* TO '" + user_ + "'@'%'",
                      "mysql");
    // Loaded into the first database alone, which has to exist by now; the other one stays without
    // tables.
    server.ExecAsRoot(kTables, database_);
}

DbRow TargetDb::Row() const {
    auto& server = support::SharedMariaDb();
    // Name, Type and Network keep the defaults of DbRow. A test can change single fields of the
    // returned copy, for example to get a wrong password, before passing it to Register.
    DbRow row;
    row.Host = server.Host();
    row.Port = server.Port();
    row.Username = user_;
    row.Password = password_;
    row.Database = database_;
    return row;
}

std::shared_ptr<base::model::MysqlPool> TargetDb::Pool() const {
    auto& server = support::SharedMariaDb();
    base::model::ConnectOptions options;
    options.host = server.Host();
    options.port = static_cast<std::uint16_t>(server.Port());
    options.user = user_;
    options.password = password_;
    options.database = database_;
    // Each call opens a pool of its own; nothing is cached here.
    return base::model::MysqlPool::Open(std::move(options));
}

std::uint64_t TargetDb::Register(std::string_view appDatabase, const DbRow& row) const {
    auto& server = support::SharedMariaDb();
    // Text fields go through SqlQuote because tests may put quotes or backslashes into them. The
    // port is a number and needs no quoting.
    server.ExecAsRoot(
        "INSERT INTO t_db (create_time, creator_id, creator, name, type, host, port, network, "
        "username, password, `database`) VALUES (NOW(), 1, 'admin', " +
            SqlQuote(row.Name) + ", " + SqlQuote(row.Type) + ", " + SqlQuote(row.Host) + ", " +
            std::to_string(row.Port) + ", " + SqlQuote(row.Network) + ", " +
            SqlQuote(row.Username) + ", " + SqlQuote(row.Password) + ", " + SqlQuote(row.Database) +
            ")",
        appDatabase);
    // Takes the highest id as that of the new row. This holds as long as ids grow and nobody else
    // inserts into this t_db between the two statements.
    auto rows = server.QueryAsRoot("SELECT MAX(id) FROM t_db", appDatabase);
    return std::stoull(rows.at(0).at(0).value());
}

const TargetDb& SharedTargetDb() {
    static std::once_flag once;
    static std::unique_ptr<TargetDb> target;
    // If the constructor throws, the flag stays unset and the next call tries again. Threads that
    // arrive during the setup wait for it to end.
    std::call_once(once, [] { target = std::make_unique<TargetDb>(); });
    return *target;
}

int ClosedPort() { return tests::support::FreePort(); }

std::string SqlQuote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    out += '\'';
    return out;
}

}  // namespace tests::target
