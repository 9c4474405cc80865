#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/model/mysql/mysql_pool.h"
#include "base/model/mysql/sql_value.h"
#include "devops/db/queries.h"
#include "devops/db/query_rows.h"

namespace devops::models {
struct Db;
}

namespace devops::db {

// The open connection pool of one registered database, shared by every request for it.
class DbInstance {
  public:
    DbInstance(std::uint64_t id, std::string type, std::shared_ptr<base::model::MysqlPool> db)
        : Id(id), Type(std::move(type)), db(std::move(db)) {}

    std::uint64_t Id = 0;  // t_db.id
    std::string Type;      // the record's type: "mysql"

    // Runs a read-only query: blanks (spaces only) are trimmed from both ends and the text
    // must then begin with "SELECT" or "select", else the error "该sql非查询语句" and nothing
    // is sent. The values are bound to its placeholders. All rows are read into memory.
    // Any failure of the server or the connection, also one after some rows, is the error.
    SelectResult SelectData(std::string_view sql,
                            const std::vector<base::model::SqlValue>& args = {}) const;
    // Runs a statement unchanged and answers the number of affected rows.
    ExecResult Exec(std::string_view sql) const;
    // The tables of the connection's schema (tableName, engine, tableComment, createTime);
    // nullopt when the type is not "mysql" or the query failed.
    std::optional<QueryRows> GetTableMetedatas() const;
    // The columns of tableName in the connection's schema, in table order (columnName,
    // columnType, columnComment, columnKey, extra); nullopt when the type is not "mysql" or
    // the query failed. The name is a bound value.
    std::optional<QueryRows> GetColumnMetadatas(std::string_view tableName) const;

    // Closes the pool and removes this instance from the cache.
    void Close();

    // The pool's counters (open and idle connections).
    base::model::PoolStats Stats() const { return db->Stats(); }

  private:
    std::shared_ptr<base::model::MysqlPool> db;
};

// The cached instance of registered database id, opened, pinged and cached on first use.
// Raises BizError "数据库信息不存在" when no t_db row has the id, the open error (a server
// error) when the type is not "mysql" or the connection text does not parse, and BizError
// "数据库连接失败: <client error>" when the server cannot be reached or refuses the login.
// Id 0 bypasses the cache. Nothing is cached on failure. Never returns null.
std::shared_ptr<DbInstance> GetDbInstance(std::uint64_t id);

// Closes the cached pool of registered database id, if any, so that the next GetDbInstance
// reads its row anew; a pool being opened meanwhile from the old row is not cached.
void CloseDbInstance(std::uint64_t id);

namespace detail {
// The connection text of a registered database: "user:password@network(host:port)/database"
// for type "mysql", "" for any other type. It holds the password: never log it.
std::string getDsn(const models::Db& d);
}  // namespace detail

}  // namespace devops::db
