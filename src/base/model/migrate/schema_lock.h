#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/biz/error.h"
#include "base/model/mysql/mysql_pool.h"

namespace base::model::migrate {

// The lock that lets one process at a time change the schema: a lease in the one row of
// t_schema_lock, taken by an UPDATE that only succeeds while the row is free or its lease has
// passed (times from the database's clock). Unlike GET_LOCK, which each Galera node keeps for
// itself, the row is replicated, so processes on different nodes exclude each other too; a
// holder that dies leaves a lease that passes by itself. While held, a thread renews the lease
// over its own connection, so a long ALTER does not lose it.
class SchemaLock {
  public:
    struct Options {
        std::chrono::seconds lease{60};
        // How long Acquire waits for a holder to finish.
        std::chrono::milliseconds wait{std::chrono::minutes(30)};
        std::chrono::milliseconds poll{200};
    };

    SchemaLock(MysqlPool& pool, Options options);
    // Releases the lock when held.
    ~SchemaLock();
    SchemaLock(const SchemaLock&) = delete;
    SchemaLock& operator=(const SchemaLock&) = delete;

    // Creates t_schema_lock and its row when missing.
    static biz::Expected<> CreateTable(MysqlPool& pool);

    // Waits until the lock is taken (onWait is told the holder once when it must wait), or
    // fails after the wait limit or on a database error.
    biz::Expected<> Acquire(const std::function<void(std::string_view holder)>& onWait);
    // Whether the lease is still ours (false once a renewal found it taken over).
    bool Held() const { return held_.load(); }
    void Release();

  private:
    void renewUntilReleased();

    MysqlPool& pool_;
    Options options_;
    std::string holder_;
    std::atomic<bool> held_{false};
    std::mutex mu_;
    std::condition_variable released_;
    bool stopping_ = false;
    std::thread renewer_;
};

}  // namespace base::model::migrate
