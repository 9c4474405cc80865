/*
 * Lends database connections to statements, and opens, reuses and closes them within the limits.
 * Query, Exec and Transact go through withRetries, which takes a Lease for each attempt; the lease
 * gets its connection from acquire and hands it to release in its destructor. mu_ guards the idle
 * list, the limits, the settings and the counters, and freed_ wakes statements waiting at the open
 * limit. numOpen_ counts idle connections, lent ones and those still being opened, so code that
 * drops one must lower it and notify freed_. Connecting, resetting and closing happen with mu_
 * released.
 */
#include "base/model/mysql/mysql_pool.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "base/model/mysql/mysql_library.h"

namespace base::model {

using biz::Error;
using biz::Expected;

namespace {
// "10s", or "250ms" for a limit that is not whole seconds.
std::string formatWait(std::chrono::milliseconds d) {
    // 1500 ms is not whole seconds and gives "1500ms", so nothing is rounded away.
    if (d.count() % 1000 == 0) {
        return fmt::format("{}s", d.count() / 1000);
    }
    return fmt::format("{}ms", d.count());
}
}  // namespace

// Runs on every way out of a caller, exceptions included. conn_ is null when Acquire failed, and
// then there is nothing to give back. The lease holds a plain reference, so the pool must outlive
// it.
MysqlPool::Lease::~Lease() {
    if (conn_) {
        pool_.release(std::move(conn_));
    }
}

std::shared_ptr<MysqlPool> MysqlPool::Open(ConnectOptions options) {
    return std::make_shared<MysqlPool>(std::move(options));
}

MysqlPool::MysqlPool(ConnectOptions options) : options_(std::move(options)) { InitMysqlLibrary(); }

MysqlPool::~MysqlPool() { Close(); }

// Reads maxLifetime_, so the caller must hold mu_. The bound is inclusive: with a lifetime of 10
// s, a connection opened at second 5 is expired at second 15.
bool MysqlPool::expired(const MysqlConn& conn, Clock::time_point now) const {
    return maxLifetime_.count() > 0 && now - conn.OpenedAt() >= maxLifetime_;
}

// Call with mu_ held and with `out` empty, since its whole size is taken off numOpen_. With five
// fresh idle connections and maxIdle_ 2, two stay, three move to `out` and numOpen_ drops by 3.
// Once closed_ is set, nothing is kept.
void MysqlPool::trimIdle(std::vector<std::unique_ptr<MysqlConn>>& out, Clock::time_point now) {
    std::vector<std::unique_ptr<MysqlConn>> keep;
    for (auto& conn : idle_) {
        if (static_cast<std::int64_t>(keep.size()) < maxIdle_ && !expired(*conn, now) && !closed_) {
            keep.push_back(std::move(conn));
        } else {
            out.push_back(std::move(conn));
        }
    }
    idle_ = std::move(keep);
    numOpen_ -= static_cast<std::int64_t>(out.size());
}

void MysqlPool::SetMaxIdleConns(std::int64_t n) {
    changeLimits([&] { maxIdle_ = std::max<std::int64_t>(n, 0); });
}

void MysqlPool::SetMaxOpenConns(std::int64_t n) {
    changeLimits([&] { maxOpen_ = std::max<std::int64_t>(n, 0); });
}

void MysqlPool::SetConnMaxLifetime(std::chrono::milliseconds d) {
    changeLimits([&] { maxLifetime_ = std::max(d, std::chrono::milliseconds(0)); });
}

void MysqlPool::changeLimits(const std::function<void()>& change) {
    // Declared outside the locked block so that the connections are destroyed, and so closed,
    // after mu_ is released.
    std::vector<std::unique_ptr<MysqlConn>> toClose;
    {
        std::lock_guard lock(mu_);
        change();
        // The idle limit is lowered for good: raising the open limit later does not bring the
        // earlier value back.
        if (maxOpen_ > 0 && maxIdle_ > maxOpen_) {
            maxIdle_ = maxOpen_;
        }
        trimIdle(toClose, now_());
    }
    // A higher open limit may let waiting statements open connections.
    freed_.notify_all();
}

void MysqlPool::SetMaxWait(std::chrono::milliseconds d) {
    std::lock_guard lock(mu_);
    maxWait_ = std::max(d, std::chrono::milliseconds(0));
}

void MysqlPool::ResetSessionsWith(std::string setupSql) {
    std::lock_guard lock(mu_);
    resetSessions_ = true;
    setupSql_ = std::move(setupSql);
}

void MysqlPool::SetClock(std::function<Clock::time_point()> now) {
    // This clock only ages connections. The wait limit in acquire keeps using the real clock.
    std::lock_guard lock(mu_);
    now_ = std::move(now);
}

Expected<> MysqlPool::acquire(std::unique_ptr<MysqlConn>& out) {
    std::unique_lock lock(mu_);
    bool waited = false;
    // One deadline for the whole call, so a statement that wakes and finds the connection already
    // taken does not start its wait afresh.
    const auto waitUntil = Clock::now() + maxWait_;
    for (;;) {
        if (closed_) {
            return Error("sql: database is closed", biz::ErrorCode::Unavailable);
        }
        // The most recently used idle connection first; drop dead or aged ones.
        while (!idle_.empty()) {
            std::unique_ptr<MysqlConn> conn = std::move(idle_.back());
            idle_.pop_back();
            if (!expired(*conn, now_()) && conn->LooksAlive()) {
                out = std::move(conn);
                return {};
            }
            // The slot is given up before the slow close, and one waiter is told about it. Other
            // threads may change the pool while the lock is open, hence the second look at closed_
            // here and at idle_ in the loop condition.
            --numOpen_;
            lock.unlock();
            conn.reset();
            lock.lock();
            freed_.notify_one();
            if (closed_) {
                return Error("sql: database is closed", biz::ErrorCode::Unavailable);
            }
        }
        if (maxOpen_ <= 0 || numOpen_ < maxOpen_) {
            // The slot is reserved before unlocking; otherwise several threads could each see room
            // for one more and together pass maxOpen_. The clock and setupSql_ are also read here
            // because mu_ guards them.
            ++numOpen_;
            const auto openedAt = now_();
            const std::string setupSql = setupSql_;
            lock.unlock();
            Expected<std::unique_ptr<MysqlConn>> conn = MysqlConn::Connect(options_);
            if (!conn.has_error() && !setupSql.empty()) {
                if (auto setup = (*conn)->Exec(setupSql, {}); setup.has_error()) {
                    conn = setup.error();  // closes the new connection, outside the lock
                }
            }
            if (conn.has_error()) {
                lock.lock();
                // Returns the reserved slot, or failed connects would use up the open limit bit by
                // bit.
                --numOpen_;
                lock.unlock();
                freed_.notify_one();
                return conn.error();
            }
            (*conn)->SetOpenedAt(openedAt);
            out = std::move(*conn);
            return {};
        }
        // Counts a statement once, however many rounds of waiting it goes through.
        if (!waited) {
            ++waitCount_;
            waited = true;
        }
        if (maxWait_.count() <= 0) {
            freed_.wait(lock);
        } else if (freed_.wait_until(lock, waitUntil) == std::cv_status::timeout &&
                   Clock::now() >= waitUntil) {
            ++waitTimeouts_;
            return Error(fmt::format("all {} connections are busy; none came free within {}",
                                     maxOpen_, formatWait(maxWait_)),
                         biz::ErrorCode::Exhausted);
        }
    }
}

// Copies the settings under the lock and then talks to the server without it. Without session
// resets it returns true even for a broken connection, which release then rejects by its own
// check.
bool MysqlPool::readyForReuse(MysqlConn& conn) {
    std::string setupSql;
    {
        std::lock_guard lock(mu_);
        if (!resetSessions_) {
            return true;
        }
        setupSql = setupSql_;
    }
    if (conn.Broken() || conn.Reset().has_error()) {
        return false;
    }
    return setupSql.empty() || !conn.Exec(setupSql, {}).has_error();
}

void MysqlPool::release(std::unique_ptr<MysqlConn> conn) {
    // Readying talks to the server: outside the lock.
    if (!readyForReuse(*conn)) {
        conn->MarkBroken();
    }
    {
        std::lock_guard lock(mu_);
        // Closing, limits and age are judged only now, under the lock, because they may have
        // changed while the session was being reset.
        const bool keep = !closed_ && !conn->Broken() && !expired(*conn, now_()) &&
                          static_cast<std::int64_t>(idle_.size()) < maxIdle_;
        if (keep) {
            // Leaves conn null, so the reset() further down closes only a connection that was not
            // kept.
            idle_.push_back(std::move(conn));
        } else {
            --numOpen_;
        }
    }
    // Closing talks to the server: outside the lock.
    conn.reset();
    freed_.notify_one();
}

Expected<> MysqlPool::Ping() {
    Lease lease(*this);
    if (auto err = lease.Acquire(); err.has_error()) {
        return err;
    }
    return lease.Conn().Ping();
}

namespace {

// Statements the server refused without doing anything that may simply be sent again:
// a deadlock or Galera's certification conflict (1213), a node that is not ready (1047
// "WSREP has not yet prepared node for application use") and a failed commit (1180).
constexpr unsigned kDeadlock = 1213;
constexpr unsigned kUnknownCommand = 1047;
constexpr unsigned kCommitFailed = 1180;
// The client's "server has gone away" and "lost connection": only a read is sent again, since
// a write may have been committed before the answer was lost.
constexpr unsigned kServerGone = 2006;
constexpr unsigned kServerLost = 2013;
constexpr int kRetries = 3;
constexpr std::chrono::milliseconds kFirstBackOff{20};

// Judges the error number alone. Whether the statement can still be repeated after handing out
// rows is tracked by mayRetry in withRetries.
bool retriable(const Expected<>& result, bool isRead) {
    if (!result.has_error()) {
        return false;
    }
    const unsigned code = result.error().Code();
    return code == kDeadlock || code == kUnknownCommand || code == kCommitFailed ||
           (isRead && (code == kServerGone || code == kServerLost));
}

}  // namespace

void MysqlPool::RetryConflicts() {
    std::lock_guard lock(mu_);
    retryConflicts_ = true;
}

// Runs `run` up to four times when retries are on: attempts 0 to 3, with pauses adding up to 140
// ms. Each attempt takes a new lease. A failure to get a connection is returned at once, since
// only the result of `run` is weighed for a retry.
Expected<> MysqlPool::withRetries(const std::function<Expected<>(MysqlConn&, bool& retriable)>& run,
                                  bool isRead) {
    bool retry = false;
    {
        std::lock_guard lock(mu_);
        retry = retryConflicts_;
    }
    for (int attempt = 0;; ++attempt) {
        Lease lease(*this);
        if (auto err = lease.Acquire(); err.has_error()) {
            return err;
        }
        MysqlConn& conn = lease.Conn();
        bool mayRetry = true;
        Expected<> result = run(conn, mayRetry);
        if (!retry || !mayRetry || attempt == kRetries || !retriable(result, isRead)) {
            return result;
        }
        // A deadlock says nothing against the server, so its connection stays usable. For the
        // other codes the broken mark makes release close this connection, and dropping the idle
        // ones keeps the next attempt from picking up another to the same server.
        if (result.error().Code() != kDeadlock) {
            // The node is not fit for work: leave it and the connections idle on it.
            conn.MarkBroken();
            options_.AvoidServer(conn.ServerIndex());
            dropIdle();
        }
        std::this_thread::sleep_for(kFirstBackOff * (1 << attempt));
    }
}

void MysqlPool::dropIdle() {
    std::vector<std::unique_ptr<MysqlConn>> toClose;
    {
        std::lock_guard lock(mu_);
        toClose = std::move(idle_);
        idle_.clear();
        // Connections in use are not touched; they stay counted until their leases end.
        numOpen_ -= static_cast<std::int64_t>(toClose.size());
    }
    freed_.notify_all();
}

Expected<> MysqlPool::Query(std::string_view sql, const std::vector<SqlValue>& args,
                            const RowHandler& onRow, ExtraArgs extra) {
    return withRetries(
        [&](MysqlConn& conn, bool& mayRetry) {
            // Rows already handed over cannot be taken back.
            return conn.Query(
                sql, args,
                [&](const ResultRow& row) {
                    mayRetry = false;
                    onRow(row);
                },
                extra);
        },
        true);
}

Expected<> MysqlPool::Exec(std::string_view sql, const std::vector<SqlValue>& args,
                           ExecResult* result, ExtraArgs extra) {
    return withRetries([&](MysqlConn& conn, bool&) { return conn.Exec(sql, args, result, extra); },
                       false);
}

namespace {
// A connection whose transaction could not be ended must not serve another statement.
void rollback(MysqlConn& conn) {
    if (conn.Broken() || conn.Exec("ROLLBACK", {}).has_error()) {
        conn.MarkBroken();
    }
}
}  // namespace

// With RetryConflicts on, a refused transaction starts again from START TRANSACTION, so `body` may
// run several times and its effects outside the database must bear repeating. A lost connection is
// not retried here, because the commit may have gone through.
Expected<> MysqlPool::Transact(const std::function<Expected<>(MysqlConn&)>& body) {
    return withRetries(
        [&](MysqlConn& conn, bool&) -> Expected<> {
            if (auto err = conn.Exec("START TRANSACTION", {}); err.has_error()) {
                return err;
            }
            Expected<> bodyErr;
            try {
                bodyErr = body(conn);
            } catch (...) {
                // Must come before the rethrow: unwinding ends the lease, and the connection could
                // otherwise go back to the pool with its transaction open.
                rollback(conn);
                throw;
            }
            if (bodyErr.has_error()) {
                rollback(conn);
                return bodyErr;
            }
            if (auto err = conn.Exec("COMMIT", {}); err.has_error()) {
                rollback(conn);
                return err;
            }
            return {};
        },
        false);
}

Expected<> MysqlPool::KillQuery(std::uint64_t threadId) {
    // Bypasses acquire, so this connection is not counted in numOpen_ and cannot be held up by the
    // open limit. It closes when the function returns.
    Expected<std::unique_ptr<MysqlConn>> conn = MysqlConn::Connect(options_);
    if (conn.has_error()) {
        return conn.error();
    }
    return (*conn)->Exec(fmt::format("KILL QUERY {}", threadId), {});
}

void MysqlPool::Close() {
    std::vector<std::unique_ptr<MysqlConn>> toClose;
    {
        std::lock_guard lock(mu_);
        // Set before trimIdle, which then moves out every idle connection whatever the limits.
        // Waiters woken below see the flag and fail. A second call, such as the destructor's,
        // finds nothing left to close.
        closed_ = true;
        trimIdle(toClose, now_());
    }
    freed_.notify_all();
}

PoolStats MysqlPool::Stats() const {
    std::lock_guard lock(mu_);
    return PoolStats{numOpen_, static_cast<std::int64_t>(idle_.size()), waitCount_, waitTimeouts_};
}

}  // namespace base::model
