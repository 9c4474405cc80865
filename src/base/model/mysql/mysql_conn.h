#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/biz/error.h"
#include "base/model/mysql/connect_options.h"
#include "base/model/mysql/result_row.h"
#include "base/model/mysql/sql_value.h"

struct st_mysql;

namespace base::model {

// One open client connection. Not thread-safe: a pool lends it to one caller at a time.
// Errors carry the client's text as "Error <errno> (<sqlstate>): <message>".
class MysqlConn {
  public:
    // Connects and logs in.
    static biz::Expected<std::unique_ptr<MysqlConn>> Connect(const ConnectOptions& options);
    ~MysqlConn();
    MysqlConn(const MysqlConn&) = delete;
    MysqlConn& operator=(const MysqlConn&) = delete;

    // Runs a statement and hands every row of its result to onRow. Without values the text
    // protocol is used; with values a prepared statement whose results are read as text, so
    // the cells hold the server's text forms either way. Rows are streamed, not buffered.
    // An error after some rows were handed over is still returned. An exception thrown by
    // onRow propagates after the connection was abandoned (see Abandon), so a long result
    // stops at once.
    biz::Expected<> Query(std::string_view sql, const std::vector<SqlValue>& args,
                          const RowHandler& onRow, ExtraArgs extra = ExtraArgs::Refuse);
    // Runs a statement that changes data; a result set it returns is discarded.
    biz::Expected<> Exec(std::string_view sql, const std::vector<SqlValue>& args,
                         ExecResult* result = nullptr, ExtraArgs extra = ExtraArgs::Refuse);
    biz::Expected<> Ping();
    // Ends the session's state (mysql_reset_connection: user variables, locks, temporary
    // tables, open transaction, session settings) and sets the collation again.
    biz::Expected<> Reset();
    // Gives up the connection at once: a result still arriving is not read to its end (the
    // socket is shut down), and the connection is Broken.
    void Abandon();

    // The server's id of this session, for KILL.
    std::uint64_t ThreadId() const;
    // Whether the server is MariaDB (not MySQL), whose SQL has SET STATEMENT.
    bool IsMariaDb() const;

    // A network or protocol failure happened: the connection must not be reused.
    bool Broken() const { return broken_; }
    // Keeps the connection from going back to its pool (its session state is unknown).
    void MarkBroken() { broken_ = true; }
    // No unexpected data or end of stream waits on the idle socket (cheap, no round trip).
    bool LooksAlive() const;
    std::chrono::steady_clock::time_point OpenedAt() const { return openedAt_; }
    void SetOpenedAt(std::chrono::steady_clock::time_point t) { openedAt_ = t; }
    SqlZone Zone() const { return zone_; }
    // Which of the options' Servers() this connection reached.
    std::size_t ServerIndex() const { return serverIndex_; }

  private:
    MysqlConn(st_mysql* handle, const ConnectOptions& options)
        : h_(handle),
          zone_(options.zone),
          charset_(options.charset),
          collation_(options.collation) {}

    biz::Error connError();
    biz::Expected<> setCollation();
    biz::Expected<> queryText(std::string_view sql, const RowHandler* onRow, ExecResult* result);
    biz::Expected<> queryPrepared(std::string_view sql, const std::vector<SqlValue>& args,
                                  const RowHandler* onRow, ExecResult* result, ExtraArgs extra);
    biz::Expected<> drainMoreResults();
    void handOver(const RowHandler& onRow, const ResultRow& row);

    st_mysql* h_;
    std::size_t serverIndex_ = 0;
    SqlZone zone_;
    std::string charset_;
    std::string collation_;
    bool broken_ = false;
    // Keeps a handed stream's far side running; released after the connection is closed.
    std::shared_ptr<void> streamKeeper_;
    std::chrono::steady_clock::time_point openedAt_ = std::chrono::steady_clock::now();
};

}  // namespace base::model
