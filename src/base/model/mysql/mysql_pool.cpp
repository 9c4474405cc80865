#include "base/model/mysql/mysql_pool.h"

#include <algorithm>

#include "base/model/mysql/mysql_library.h"

namespace base::model {

using biz::Error;
using biz::MaybeError;

// A connection lent to one caller; given back to the pool when the lease ends.
class MysqlPool::Lease {
  public:
    explicit Lease(MysqlPool& pool) : pool_(pool) {}
    ~Lease() {
        if (conn_) {
            pool_.release(std::move(conn_));
        }
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    MaybeError Acquire() { return pool_.acquire(conn_); }
    MysqlConn& Conn() { return *conn_; }

  private:
    MysqlPool& pool_;
    std::unique_ptr<MysqlConn> conn_;
};

std::shared_ptr<MysqlPool> MysqlPool::Open(ConnectOptions options) {
    return std::make_shared<MysqlPool>(std::move(options));
}

MysqlPool::MysqlPool(ConnectOptions options) : options_(std::move(options)) { InitMysqlLibrary(); }

MysqlPool::~MysqlPool() { Close(); }

bool MysqlPool::expired(const MysqlConn& conn, Clock::time_point now) const {
    return maxLifetime_.count() > 0 && now - conn.OpenedAt() >= maxLifetime_;
}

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
    std::vector<std::unique_ptr<MysqlConn>> toClose;
    {
        std::lock_guard lock(mu_);
        change();
        if (maxOpen_ > 0 && maxIdle_ > maxOpen_) {
            maxIdle_ = maxOpen_;
        }
        trimIdle(toClose, now_());
    }
    // A higher open limit may let waiting statements open connections.
    freed_.notify_all();
}

void MysqlPool::SetClock(std::function<Clock::time_point()> now) {
    std::lock_guard lock(mu_);
    now_ = std::move(now);
}

MaybeError MysqlPool::acquire(std::unique_ptr<MysqlConn>& out) {
    std::unique_lock lock(mu_);
    bool waited = false;
    for (;;) {
        if (closed_) {
            return Error("sql: database is closed");
        }
        // The most recently used idle connection first; drop dead or aged ones.
        while (!idle_.empty()) {
            std::unique_ptr<MysqlConn> conn = std::move(idle_.back());
            idle_.pop_back();
            if (!expired(*conn, now_()) && conn->LooksAlive()) {
                out = std::move(conn);
                return std::nullopt;
            }
            --numOpen_;
            lock.unlock();
            conn.reset();
            lock.lock();
            freed_.notify_one();
            if (closed_) {
                return Error("sql: database is closed");
            }
        }
        if (maxOpen_ <= 0 || numOpen_ < maxOpen_) {
            ++numOpen_;
            const auto openedAt = now_();
            lock.unlock();
            MaybeError err;
            std::unique_ptr<MysqlConn> conn = MysqlConn::Connect(options_, err);
            if (!conn) {
                lock.lock();
                --numOpen_;
                lock.unlock();
                freed_.notify_one();
                return err;
            }
            conn->SetOpenedAt(openedAt);
            out = std::move(conn);
            return std::nullopt;
        }
        if (!waited) {
            ++waitCount_;
            waited = true;
        }
        freed_.wait(lock);
    }
}

void MysqlPool::release(std::unique_ptr<MysqlConn> conn) {
    {
        std::lock_guard lock(mu_);
        const bool keep = !closed_ && !conn->Broken() && !expired(*conn, now_()) &&
                          static_cast<std::int64_t>(idle_.size()) < maxIdle_;
        if (keep) {
            idle_.push_back(std::move(conn));
        } else {
            --numOpen_;
        }
    }
    // Closing talks to the server: outside the lock.
    conn.reset();
    freed_.notify_one();
}

MaybeError MysqlPool::Ping() {
    Lease lease(*this);
    if (auto err = lease.Acquire()) {
        return err;
    }
    return lease.Conn().Ping();
}

MaybeError MysqlPool::Query(std::string_view sql, const std::vector<SqlValue>& args,
                            const RowHandler& onRow, ExtraArgs extra) {
    Lease lease(*this);
    if (auto err = lease.Acquire()) {
        return err;
    }
    return lease.Conn().Query(sql, args, onRow, extra);
}

MaybeError MysqlPool::Exec(std::string_view sql, const std::vector<SqlValue>& args,
                           ExecResult* result, ExtraArgs extra) {
    Lease lease(*this);
    if (auto err = lease.Acquire()) {
        return err;
    }
    return lease.Conn().Exec(sql, args, result, extra);
}

namespace {
// A connection whose transaction could not be ended must not serve another statement.
void rollback(MysqlConn& conn) {
    if (conn.Broken() || conn.Exec("ROLLBACK", {})) {
        conn.MarkBroken();
    }
}
}  // namespace

MaybeError MysqlPool::Transact(const std::function<MaybeError(MysqlConn&)>& body) {
    Lease lease(*this);
    if (auto err = lease.Acquire()) {
        return err;
    }
    MysqlConn& conn = lease.Conn();
    if (auto err = conn.Exec("START TRANSACTION", {})) {
        return err;
    }
    MaybeError bodyErr;
    try {
        bodyErr = body(conn);
    } catch (...) {
        rollback(conn);
        throw;
    }
    if (bodyErr) {
        rollback(conn);
        return bodyErr;
    }
    if (auto err = conn.Exec("COMMIT", {})) {
        rollback(conn);
        return err;
    }
    return std::nullopt;
}

void MysqlPool::Close() {
    std::vector<std::unique_ptr<MysqlConn>> toClose;
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        trimIdle(toClose, now_());
    }
    freed_.notify_all();
}

PoolStats MysqlPool::Stats() const {
    std::lock_guard lock(mu_);
    return PoolStats{numOpen_, static_cast<std::int64_t>(idle_.size()), waitCount_};
}

}  // namespace base::model
