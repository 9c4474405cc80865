#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/biz/error.h"
#include "base/model/mysql/connect_options.h"
#include "base/model/mysql/mysql_conn.h"
#include "base/model/mysql/result_row.h"
#include "base/model/mysql/sql_value.h"

namespace base::model {

// Counters of a pool at one moment.
struct PoolStats {
    std::int64_t open = 0;          // connections open, idle or in use
    std::int64_t idle = 0;          // connections waiting for reuse
    std::int64_t waitCount = 0;     // statements that had to wait for a free connection, in total
    std::int64_t waitTimeouts = 0;  // of those, the ones that gave up at the wait limit
};

// A thread-safe pool of connections to one MySQL/MariaDB server. Connections are opened when
// a statement needs one, up to the open limit; at the limit a statement waits until another
// one is given back, for at most the wait limit when one is set. After a statement the connection
// stays open for reuse while fewer than the idle limit are idle and its lifetime (if any) has not
// passed; otherwise it is closed. A connection that failed at the network level is never reused,
// and an idle one that the server closed is dropped before use, so the pool reconnects by itself
// once the server answers again.
//
// Every statement takes one connection for its duration (a transaction for all of it);
// nothing is retried, and every failure comes back as an error value.
class MysqlPool {
  public:
    using Clock = std::chrono::steady_clock;

    // A connection lent to one caller; given back to the pool when the lease ends.
    class Lease {
      public:
        explicit Lease(MysqlPool& pool) : pool_(pool) {}
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        // Takes a connection as every statement of the pool does (the wait limit applies).
        biz::Expected<> Acquire() { return pool_.acquire(conn_); }
        // Valid after a successful Acquire.
        MysqlConn& Conn() { return *conn_; }

      private:
        MysqlPool& pool_;
        std::unique_ptr<MysqlConn> conn_;
    };

    // A pool with no connection yet: max open unlimited, max idle 2, no lifetime.
    static std::shared_ptr<MysqlPool> Open(ConnectOptions options);
    explicit MysqlPool(ConnectOptions options);
    ~MysqlPool();
    MysqlPool(const MysqlPool&) = delete;
    MysqlPool& operator=(const MysqlPool&) = delete;

    // At most n idle connections; n <= 0 keeps none. Lowered to the open limit when that is
    // positive and smaller. Closes idle connections beyond it.
    void SetMaxIdleConns(std::int64_t n);
    // At most n connections open at once; n <= 0 is no limit. Lowers the idle limit to n when
    // n is positive and smaller.
    void SetMaxOpenConns(std::int64_t n);
    // A connection is closed once it has been open this long (checked when it is taken or
    // given back); zero or less: no limit.
    void SetConnMaxLifetime(std::chrono::milliseconds d);
    // At the open limit a statement waits at most d for a connection to come free, then fails
    // with an error that gives the limit; zero or less: no limit.
    void SetMaxWait(std::chrono::milliseconds d);
    // From now on a connection given back has its session reset (MysqlConn::Reset) before it
    // is kept for reuse, so no state of one user reaches the next; setupSql (if not empty)
    // runs on every new connection and after each reset. A connection whose reset or setup
    // fails is closed; a new one whose setup fails is not handed out.
    void ResetSessionsWith(std::string setupSql);
    // Statements refused for a deadlock or certification conflict (1213), a node not ready
    // (1047) or a failed commit (1180) are sent again, up to 3 times after 20, 40 and 80 ms;
    // after 1047 or 1180 the pool leaves that server (see ConnectOptions::moreServers). For
    // the server's own statements: each must be safe to repeat once refused. A query is also
    // sent again when the connection was lost before any row came (2006, 2013), from
    // another server; one whose rows were handed over in part is not repeated.
    void RetryConflicts();
    // The clock that ages connections; tests use their own.
    void SetClock(std::function<Clock::time_point()> now);

    // Takes a connection (opening one when none is idle) and pings the server.
    biz::Expected<> Ping();

    // Runs a query and streams its rows to onRow (see MysqlConn::Query).
    biz::Expected<> Query(std::string_view sql, const std::vector<SqlValue>& args,
                          const RowHandler& onRow, ExtraArgs extra = ExtraArgs::Refuse);
    biz::Expected<> Query(std::string_view sql, const RowHandler& onRow) {
        return Query(sql, {}, onRow);
    }
    // Runs a statement that changes data; `result` receives the affected rows and the id.
    biz::Expected<> Exec(std::string_view sql, const std::vector<SqlValue>& args = {},
                         ExecResult* result = nullptr, ExtraArgs extra = ExtraArgs::Refuse);

    // START TRANSACTION, body on one connection, COMMIT. When body returns an error (or
    // throws) the transaction is rolled back and the error returned (or the exception
    // rethrown); a failed COMMIT is returned as well.
    biz::Expected<> Transact(const std::function<biz::Expected<>(MysqlConn&)>& body);

    // Stops the statement running in session threadId (KILL QUERY), over a connection of its
    // own so that it works while every pooled connection is busy.
    biz::Expected<> KillQuery(std::uint64_t threadId);

    // Closes the idle connections; those in use close when given back. Later statements
    // fail with "sql: database is closed".
    void Close();

    PoolStats Stats() const;
    // The zone in which date-time values are read and written.
    SqlZone Zone() const { return options_.zone; }
    // Whether date-time columns read into text fields become RFC 3339 texts (parseTime).
    bool ParseTime() const { return options_.parseTime; }
    // "host:port" of the server.
    std::string Address() const { return options_.Address(); }

  private:
    biz::Expected<> acquire(std::unique_ptr<MysqlConn>& out);
    biz::Expected<> withRetries(
        const std::function<biz::Expected<>(MysqlConn&, bool& retriable)>& run, bool isRead);
    void dropIdle();
    void release(std::unique_ptr<MysqlConn> conn);
    bool expired(const MysqlConn& conn, Clock::time_point now) const;
    // Applies a change of the limits under the lock, keeps the idle limit within the open
    // limit, and closes the idle connections the new limits no longer allow.
    void changeLimits(const std::function<void()>& change);
    // Moves idle connections beyond the limit or past their lifetime into `out`.
    void trimIdle(std::vector<std::unique_ptr<MysqlConn>>& out, Clock::time_point now);
    // Readies a connection given back for its next user; false when it must be closed.
    bool readyForReuse(MysqlConn& conn);

    const ConnectOptions options_;
    mutable std::mutex mu_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<MysqlConn>> idle_;
    std::int64_t numOpen_ = 0;
    std::int64_t maxOpen_ = 0;
    std::int64_t maxIdle_ = 2;
    std::chrono::milliseconds maxLifetime_{0};
    std::chrono::milliseconds maxWait_{0};
    bool resetSessions_ = false;
    bool retryConflicts_ = false;
    std::string setupSql_;
    std::int64_t waitCount_ = 0;
    std::int64_t waitTimeouts_ = 0;
    bool closed_ = false;
    std::function<Clock::time_point()> now_ = [] { return Clock::now(); };
};

}  // namespace base::model
