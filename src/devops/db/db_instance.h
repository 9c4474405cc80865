#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/config/config.h"
#include "base/model/mysql/handed_stream.h"
#include "base/model/mysql/mysql_pool.h"
#include "base/model/mysql/sql_value.h"
#include "devops/db/queries.h"
#include "devops/db/query_rows.h"
#include "devops/models/secret_box.h"

namespace devops::models {
struct Db;
}

namespace devops::db {

class DbInstances;

// Opens a tunnel from managed machine machineId to host:port, for a database reached through
// it; the failure names the machine.
using TunnelOpener = std::function<base::biz::Expected<base::model::HandedStream>(
    std::uint64_t machineId, const std::string& host, std::int64_t port)>;

// What may cut one SelectData call short besides its limits.
struct SelectOptions {
    // Whether the requesting client has left (never waits); asked while the statement runs,
    // which is killed once it answers true. Empty: never asked.
    std::function<bool()> clientGone;
    // How the rows are kept: a map per row, or every column with NULL apart (the console's
    // table answer).
    RowShape shape = RowShape::Map;
};

// The open connection pool of one registered database, shared by every request for it.
class DbInstance {
  public:
    // name is the record's display name, for log lines; limits bound each query.
    DbInstance(std::uint64_t id, std::string type, std::shared_ptr<base::model::MysqlPool> db,
               std::string name = {}, base::config::Dbs limits = {})
        : Id(id),
          Type(std::move(type)),
          db(std::move(db)),
          name_(std::move(name)),
          limits_(limits) {}

    std::uint64_t Id = 0;  // t_db.id
    std::string Type;      // the record's type: "mysql"

    // Runs a read-only query: blanks (spaces only) are trimmed from both ends and the text
    // must then begin with "SELECT" or "select", else the error "该sql非查询语句" and nothing
    // is sent; a text that would write a file or set a variable (see FindWritingConstruct) is
    // refused the same way. The values are bound to its placeholders. All rows are read into
    // memory. Any failure of the server or the connection, also one after some rows, is the error.
    // On MariaDB the statement runs with the statement time limit (SET STATEMENT
    // max_statement_time); a result beyond the row or JSON limit ends with an error naming
    // the limit; a wait for a free connection ends after the pool's wait limit. Failures that
    // concern the operator (connection, limits, cancellation) are also logged as WARN lines
    // naming the database.
    base::biz::Expected<QueryRows> SelectData(std::string_view sql,
                                              const std::vector<base::model::SqlValue>& args = {},
                                              const SelectOptions& options = {}) const;
    // Runs a statement unchanged and answers the number of affected rows.
    base::biz::Expected<std::int64_t> Exec(std::string_view sql) const;
    // The tables of the connection's schema (tableName, engine, tableComment, createTime);
    // nullopt when the type is not "mysql" or the query failed.
    std::optional<QueryRows> GetTableMetadatas() const;
    // The columns of every table of the connection's schema, each table's in table order
    // (tableName, columnName, columnComment); nullopt as for GetTableMetadatas.
    std::optional<QueryRows> GetSchemaColumns() const;
    // The columns of tableName in the connection's schema, in table order (columnName,
    // columnType, columnComment, columnKey, extra); nullopt when the type is not "mysql" or
    // the query failed. The name is a bound value.
    std::optional<QueryRows> GetColumnMetadatas(std::string_view tableName) const;

    // Closes the pool and removes this instance from the cache that holds it, if any.
    void Close();

    // The pool's counters (open and idle connections).
    base::model::PoolStats Stats() const { return db->Stats(); }

    // The name of the machine the database is reached through; empty when reached directly.
    const std::string& ThroughMachine() const { return throughMachine_; }

  private:
    friend class DbInstances;
    // "host:port", and the machine it is reached through if any, for log lines.
    std::string address() const;
    // A failure of the connection names the machine the database is reached through.
    base::biz::Error namingMachine(const base::biz::Error& err) const;
    // The query text as sent: with the statement time limit when the server has one.
    std::string statementText(const base::model::MysqlConn& conn, std::string_view sql) const;
    void warn(std::string_view what) const;

    std::shared_ptr<base::model::MysqlPool> db;
    std::string name_;
    base::config::Dbs limits_;
    DbInstances* cache_ = nullptr;  // the cache that holds it; null when uncached
    std::string throughMachine_;
    // The machine it is reached through and that machine's jump hosts.
    std::vector<std::uint64_t> machines_;
};

// The registered databases' pools by t_db id, opened on first use and kept until closed.
// Look-ups share a read lock; an entry is stored only when none is there yet. Safe to use
// from many threads at once; outlives every request that uses it.
class DbInstances {
  public:
    // Rows come from appDb; stored passwords are opened with secrets; every pool has the
    // connect, read and wait limits of `limits`. appDb and secrets outlive this object.
    DbInstances(base::model::MysqlPool& appDb, base::config::Dbs limits,
                const std::optional<models::SecretBox>& secrets);
    // Closes every cached pool.
    ~DbInstances();
    DbInstances(const DbInstances&) = delete;
    DbInstances& operator=(const DbInstances&) = delete;

    // The cached instance of registered database id, opened, pinged and cached on first use.
    // Raises BizError "数据库信息不存在" when no t_db row has the id, the open error (a server
    // error) when the type is not "mysql" or the connection text does not parse, and BizError
    // "数据库连接失败: <client error>" when the server cannot be reached or refuses the login
    // (logged as a WARN line naming the database). Connections run read-only sessions and are
    // reset before each reuse. Id 0 bypasses the cache. Nothing is cached on failure. Never
    // returns null.
    std::shared_ptr<DbInstance> GetDbInstance(std::uint64_t id);

    // Closes the cached pool of registered database id, if any, so that the next
    // GetDbInstance reads its row anew; a pool being opened meanwhile from the old row is not
    // cached.
    void CloseDbInstance(std::uint64_t id);

    // Closes every cached pool; later look-ups open new ones.
    void CloseAll();

    // Databases reached through a machine use tunnels from opener; set before the first
    // look-up. Without it such a database cannot be opened.
    void SetTunnelOpener(TunnelOpener opener) { tunnels_ = std::move(opener); }
    // The streams of a database reached through machineId, for a connection of its own.
    std::function<base::biz::Expected<base::model::HandedStream>()> StreamsThrough(
        std::uint64_t machineId, const std::string& host, std::int64_t port) const;
    // Closes the cached pools of the databases reached through machineId (or through a
    // machine behind it as a jump host), as CloseDbInstance does.
    void CloseThroughMachine(std::uint64_t machineId);

    // The counters of every cached pool, by registered database id.
    std::vector<std::pair<std::uint64_t, base::model::PoolStats>> Stats() const;

  private:
    friend class DbInstance;
    std::shared_ptr<DbInstance> load(std::uint64_t id) const;
    // Stores instance unless one is stored already; returns the one that is stored.
    std::shared_ptr<DbInstance> loadOrStore(std::uint64_t id,
                                            const std::shared_ptr<DbInstance>& instance);
    // Removes the entry of id when it is instance.
    void erase(std::uint64_t id, const DbInstance* instance);

    base::model::MysqlPool& appDb_;
    const base::config::Dbs limits_;
    const std::optional<models::SecretBox>& secrets_;
    mutable std::shared_mutex mu_;
    std::unordered_map<std::uint64_t, std::shared_ptr<DbInstance>> instances_;
    // Bumped by every CloseDbInstance: a pool opened from a row read before it is not cached.
    std::atomic<std::uint64_t> closedGeneration_{0};
    TunnelOpener tunnels_;
};

// Writes a WARN line about registered database id: `database <id> "<name>" at <host:port>: what`.
void WarnAboutDb(std::uint64_t id, std::string_view name, std::string_view address,
                 std::string_view what);

namespace detail {
// The connection text of a registered database: "user:password@network(host:port)/database"
// for type "mysql", "" for any other type. It holds the password: never log it.
std::string getDsn(const models::Db& d);
}  // namespace detail

}  // namespace devops::db
