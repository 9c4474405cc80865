#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/ctx/operation_log_entry.h"
#include "base/model/mysql/connect_options.h"

namespace base::model {
class MysqlConn;
}

namespace base::ctx {

// Writes every operation-log entry into t_operation_log as well, from a thread of its own
// with a connection of its own, so a slow or silent database never slows a request: Add only
// queues the entry, and when the queue is full the entry is counted as dropped and a WARN line
// (at most one per kWarnEvery) says how many were dropped so far.
//
// Rows are chained (see operation_log_chain.h). With a chain key each instance is a writer with
// a chain of its own: it reads its chain's head once (and again after a failed batch) and
// numbers and links its rows itself, so writers on different database nodes never wait for each
// other; every anchor interval and at stop it logs its head (operation_log_anchor.h). Without a
// key it does the same on a Galera node, its links under KeylessChainKey. Elsewhere without a
// key (or on a table without the writer's columns) rows get no writer and each batch is written
// under the database's named lock "<schema>.t_operation_log", which holds on that one server.
struct OperationLogChain {
    std::string Key;     // ChainKey of the configuration; empty: rows without a writer
    std::string Writer;  // the instance's name
    std::chrono::milliseconds AnchorInterval{std::chrono::minutes(5)};
    // While the table cannot be written, entries wait in this file (server.oplog-spool), up to
    // SpoolLimit bytes, and are written from it in order once it can; one left by an earlier
    // process is written first. Empty: they wait in the queue only.
    std::string SpoolPath;
    std::uint64_t SpoolLimit = std::uint64_t{1} << 30;
};

class OperationLogSpool;

class OperationLogTable : public OperationLogSink {
  public:
    static constexpr std::size_t kQueueLimit = 10000;
    static constexpr std::size_t kBatchRows = 500;
    // How long the writer lets a batch gather under load (entries waiting as soon as the
    // last batch is written): a batch's four statements (lock, last chain, insert, unlock)
    // then run a few times a second rather than hundreds, beside the requests' own.
    static constexpr std::chrono::milliseconds kGatherFor{100};
    static constexpr std::chrono::seconds kWarnEvery{10};
    static constexpr std::chrono::seconds kRetryAfter{1};
    // How long a stopping server waits for the queue to be written: a healthy database takes
    // a full queue in well under this, one that does not answer would hold a statement up to
    // the connection's timeouts.
    static constexpr std::chrono::seconds kStopWithin{10};

    OperationLogTable(model::ConnectOptions options, std::size_t queueLimit = kQueueLimit,
                      OperationLogChain chain = {});
    // Stops the writer after it wrote what is queued (or gave up on it).
    ~OperationLogTable() override;
    OperationLogTable(const OperationLogTable&) = delete;
    OperationLogTable& operator=(const OperationLogTable&) = delete;

    // Checks that the table can be read and starts the writer; otherwise one WARN line and the
    // table stays off (Add does nothing).
    void Start();

    void Add(OperationLogEntry entry) override;

    // Writes what is queued and stops the writer, waiting at most bound; whether it finished
    // (then its connection is closed too). When it did not (a WARN line says so), its thread
    // still uses this object, which must then live until the process ends. Add does nothing
    // afterwards.
    bool Stop(std::chrono::milliseconds bound = kStopWithin);

    std::uint64_t Dropped() const;
    // Entries waiting for the table now.
    std::size_t Queued() const;
    // Bytes in the spool file waiting for the table (0 without a spool).
    std::uint64_t SpooledBytes() const { return spooledBytes_.load(std::memory_order_relaxed); }

  private:
    void run();
    // Writes one batch; an error leaves it to be tried again.
    biz::Expected<> writeBatch(const std::deque<OperationLogEntry>& batch);
    biz::Expected<> writeLockedBatch(const std::deque<OperationLogEntry>& batch);
    biz::Expected<> writeOwnChainBatch(const std::deque<OperationLogEntry>& batch);
    biz::Expected<> loadHead();
    void logAnchor();
    // Counts entries the spool had no room for, with a WARN line now and then.
    void countDropped(std::size_t n);
    biz::Expected<> connect();

    const model::ConnectOptions options_;
    const std::size_t queueLimit_;
    const OperationLogChain chain_;
    std::unique_ptr<model::MysqlConn> conn_;      // the writer's own
    std::unique_ptr<OperationLogSpool> spool_;    // the writer's own; null without one
    std::atomic<std::uint64_t> spooledBytes_{0};  // the spool's pending bytes, for the metrics

    // The writer thread's own state of its chain.
    bool ownChain_ = false;  // rows carry writer and seq (decided by Start)
    std::string linkKey_;    // the key of their links: chain_.Key, or KeylessChainKey
    struct Head {
        bool known = false;
        std::uint64_t seq = 0;
        std::uint64_t id = 0;
        std::string link;
    } head_;
    // The last row of a batch whose insert failed: it may have been committed all the same.
    std::optional<std::pair<std::uint64_t, std::string>> attempted_;

    mutable std::mutex mu_;  // guards the members below
    std::condition_variable cv_;
    std::deque<OperationLogEntry> queue_;
    bool running_ = false;
    bool stopping_ = false;
    bool finished_ = false;  // the writer has returned
    std::condition_variable finishedCv_;
    std::uint64_t dropped_ = 0;
    std::uint64_t droppedWarned_ = 0;  // the count the last WARN line said
    std::chrono::steady_clock::time_point lastWarn_{};
    std::thread writer_;
};

}  // namespace base::ctx
