/*
 * Moves log entries from the threads that call Add to MySQL: Add puts them in a bounded queue,
 * run() gathers them into batches on the writer thread, and writeBatch sends each batch as one
 * INSERT whose rows are linked one to the next. Start comes first, since it opens the connection
 * and picks one of two ways of linking, which then stays fixed. mu_ guards the queue, the flags
 * and the drop counts; the connection, the spool and the chain head belong to the writer thread
 * while it runs and are used without a lock.
 */
#include "base/ctx/operation_log_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/ctx/operation_log_anchor.h"
#include "base/ctx/operation_log_chain.h"
#include "base/ctx/operation_log_spool.h"
#include "base/mlog/logger.h"
#include "base/model/mysql/mysql_conn.h"
#include "base/model/mysql/sql_zone.h"
#include "base/utils/thread_name.h"
#include "base/utils/utf8.h"

namespace base::ctx {
namespace {

using model::SqlValue;

// An SQL expression, not the lock's name: it goes unquoted into GET_LOCK and RELEASE_LOCK so that
// the server fills in the schema, and two schemas on one server do not wait for each other.
constexpr std::string_view kLock = "CONCAT(DATABASE(), '.t_operation_log')";
// Twelve columns, in the order RowColumns::Append pushes its eleven values, followed by the link.
// Order and count must change together with Append and the placeholder groups of both INSERTs.
constexpr std::string_view kColumns =
    "time, level, uid, uname, method, path, client_address, description, duration_ms, param, "
    "message, chain";
constexpr std::string_view kWriterColumns = ", writer, seq";
// MySQL's "Unknown column": a table made before rows had writers.
constexpr unsigned kUnknownColumn = 1054;
constexpr std::size_t kWriterBytes = 255;
// A batch stops growing at this many bytes of text (the server's packet limit is far above).
constexpr std::size_t kBatchBytes = std::size_t{4} * 1024 * 1024;
// Byte limits of the columns (each within its character limit in deploy/schema.sql).
constexpr std::size_t kShortText = 255;
constexpr std::size_t kMethodBytes = 32;
constexpr std::size_t kPathBytes = 2048;
constexpr std::size_t kAddressBytes = 64;
constexpr std::size_t kLongText = std::size_t{1024} * 1024;

// Valid UTF-8 (each byte that starts no valid sequence becomes U+FFFD), cut at a character
// boundary to at most maxBytes: the columns are utf8mb4 and refuse anything else.
std::string columnText(std::string_view s, std::size_t maxBytes) {
    // Making the text valid may lengthen it, so the size is checked afterwards. If a three-byte
    // character fills bytes 254 to 256 and the limit is 255, out[255] is a continuation byte, end
    // steps back to 254 and the whole character goes.
    std::string out = utils::ValidUtf8(s);
    if (out.size() > maxBytes) {
        std::size_t end = maxBytes;
        while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) {
            --end;  // back to the first byte of the character the limit falls in
        }
        out.resize(end);
    }
    return out;
}

// "YYYY-MM-DD hh:mm:ss.ffffff": how the server gives a DATETIME(6) back.
std::string wallText(const model::DateTime& t, model::SqlZone zone) {
    const model::WallClock w = model::ToWallClock(t, zone);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:06}", w.year, w.month, w.day, w.hour,
                       w.minute, w.second, w.microsecond);
}

// Whether the server is a node of a Galera cluster, where a named lock binds only that node.
bool onGaleraNode(model::MysqlConn& conn) {
    std::string on;
    // MySQL has no such variable: it is no Galera node.
    auto err = conn.Query("SELECT @@wsrep_on", {},
                          [&](const model::ResultRow& r) { on = std::string(r.Cell(0).Text()); });
    // A failed query of any kind counts as no, so Start then goes on without a chain of its own
    // unless a key is configured.
    return !err.has_error() && on == "1";
}

// A rough size, taken before columnText cuts anything; the flat 128 stands for the fields not
// summed. run() tests the sum before it takes an entry, so a batch can pass kBatchBytes by its
// last entry.
std::size_t textBytes(const OperationLogEntry& e) {
    return e.Uname.size() + e.Path.size() + e.Description.size() + e.Param.size() +
           e.Message.size() + 128;
}

}  // namespace

// options_ and chain_ are const, so the lambdas put the defaults and the cut name in place while
// the members are initialized. Timeouts the caller has set are kept.
OperationLogTable::OperationLogTable(model::ConnectOptions options, std::size_t queueLimit,
                                     OperationLogChain chain)
    : options_([&] {
          // A database that stops answering must not hold the writer for ever.
          if (!options.connectTimeout) {
              options.connectTimeout = std::chrono::seconds(10);
          }
          if (!options.readTimeout) {
              options.readTimeout = std::chrono::seconds(30);
          }
          if (!options.writeTimeout) {
              options.writeTimeout = std::chrono::seconds(30);
          }
          return std::move(options);
      }()),
      queueLimit_(queueLimit),
      chain_([&] {
          // The name is part of each link and the search key of loadHead, so it has to be cut to
          // its stored form before either uses it; a longer name would not match its own rows.
          chain.Writer = columnText(chain.Writer, kWriterBytes);
          return std::move(chain);
      }()) {
    if (!chain_.SpoolPath.empty()) {
        spool_ = std::make_unique<OperationLogSpool>(chain_.SpoolPath, chain_.SpoolLimit);
    }
}

// The flag is set under mu_ so that the writer cannot miss it between testing its condition and
// going to sleep. mu_ is released before the join because the writer needs it to finish. Unlike
// Stop, this wait has no bound.
OperationLogTable::~OperationLogTable() {
    {
        std::lock_guard lk(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (writer_.joinable()) {
        writer_.join();
    }
}

// Runs before the writer thread exists, so it may set conn_, linkKey_ and ownChain_ without a
// lock. A configured key wins; without one, only a Galera node gets a key, the keyless one. An
// empty linkKey_ leaves ownChain_ false, which means batches under the named lock.
void OperationLogTable::Start() {
    biz::Expected<> err = connect();
    auto probe = [&](std::string_view columns) {
        // LIMIT 0 makes the server check the table and the column names without returning a row.
        return conn_->Query("SELECT " + std::string(columns) + " FROM t_operation_log LIMIT 0", {},
                            [](const model::ResultRow&) {});
    };
    linkKey_ = chain_.Key;
    if (!err.has_error() && linkKey_.empty() && onGaleraNode(*conn_)) {
        linkKey_ = KeylessChainKey();
    }
    if (!err.has_error() && !linkKey_.empty()) {
        err = probe(std::string(kColumns) + std::string(kWriterColumns));
        ownChain_ = !err.has_error();
        if (err.has_error() && err.error().Code() == kUnknownColumn) {
            mlog::Log().Log(mlog::Level::Warning,
                            "t_operation_log缺少writer和seq列(deploy/migrations/"
                            "0010_operation_log_writers.sql): 操作日志仍写入单一链");
            // Clearing the error lets the plain probe below decide whether the table can be used
            // without the writer's columns. Any other error stays and turns the table off.
            err = {};
        }
    }
    if (!err.has_error() && !ownChain_) {
        err = probe(kColumns);
    }
    if (err.has_error()) {
        conn_.reset();
        mlog::Log().Log(mlog::Level::Warning, "t_operation_log表无法写入，操作日志只写标准错误: " +
                                                  err.error().Message());
        return;
    }
    {
        // Set before the thread starts, so entries added from here on are queued and the writer
        // finds them at its first look.
        std::lock_guard lk(mu_);
        running_ = true;
    }
    writer_ = std::thread([this] {
        utils::NameThisThread("oplog-writer");
        run();
        std::lock_guard lk(mu_);
        finished_ = true;
        finishedCv_.notify_all();
    });
}

bool OperationLogTable::Stop(std::chrono::milliseconds bound) {
    std::unique_lock lk(mu_);
    stopping_ = true;
    cv_.notify_all();
    if (!writer_.joinable()) {
        return true;
    }
    // The wait gives mu_ back while it sleeps, which the writer needs both to empty the queue and
    // to set finished_.
    if (!finishedCv_.wait_for(lk, bound, [&] { return finished_; })) {
        lk.unlock();
        writer_.detach();
        mlog::Log().Log(
            mlog::Level::Warning,
            fmt::format("t_operation_log未能在{}秒内写完，其余操作日志只写了标准错误",
                        std::chrono::duration_cast<std::chrono::seconds>(bound).count()));
        return false;
    }
    lk.unlock();
    writer_.join();
    // Only after the join, since until then the writer may still be using the connection.
    conn_.reset();
    return true;
}

void OperationLogTable::Add(OperationLogEntry entry) {
    std::uint64_t warnCount = 0;
    {
        std::lock_guard lk(mu_);
        // Entries that come before Start, after a failed Start or after stopping are discarded
        // without being counted as dropped.
        if (!running_ || stopping_) {
            return;
        }
        if (queue_.size() < queueLimit_) {
            queue_.push_back(std::move(entry));
            // Two sizes matter to the writer: 1 ends its sleep on an empty queue, and kBatchRows
            // ends the gathering wait early. Other sizes need no wake-up, since it tests the queue
            // before it sleeps.
            if (queue_.size() == 1 || queue_.size() == kBatchRows) {
                cv_.notify_one();
            }
            return;
        }
        ++dropped_;
        auto now = std::chrono::steady_clock::now();
        // The first drop is reported at once, later ones when kWarnEvery has passed. The line is
        // logged after mu_ is released, so that writing it does not hold up other callers of Add.
        if (droppedWarned_ == 0 || now - lastWarn_ >= kWarnEvery) {
            lastWarn_ = now;
            droppedWarned_ = warnCount = dropped_;
        }
    }
    if (warnCount > 0) {
        mlog::Log().Log(mlog::Level::Warning,
                        fmt::format("t_operation_log队列已满: 已丢弃{}条操作日志", warnCount));
    }
}

std::uint64_t OperationLogTable::Dropped() const {
    std::lock_guard lk(mu_);
    return dropped_;
}

std::size_t OperationLogTable::Queued() const {
    std::lock_guard lk(mu_);
    return queue_.size();
}

// Keeps a working connection and replaces a broken one. On failure conn_ stays null, so the next
// batch tries to connect again.
biz::Expected<> OperationLogTable::connect() {
    if (conn_ && !conn_->Broken()) {
        return {};
    }
    conn_.reset();
    auto conn = model::MysqlConn::Connect(options_);
    if (conn.has_error()) {
        return conn.error();
    }
    conn_ = std::move(*conn);
    return {};
}

// Each round waits for work, fills a batch, then writes either from the spool or, when that is
// empty, the batch itself. It returns when stopping with nothing left, or when a write fails while
// stopping.
void OperationLogTable::run() {
    std::deque<OperationLogEntry> batch;
    bool failing = false;
    // Entries the next read of the spool takes: after a failed write, the same ones again.
    std::size_t chunk = kBatchRows;
    auto nextAnchor = std::chrono::steady_clock::now() + chain_.AnchorInterval;
    struct AnchorAtStop {
        OperationLogTable& table;
        // A destructor, so that each return from run() logs the last head, including those after a
        // failed write; logAnchor then stays silent because the head is no longer known.
        ~AnchorAtStop() { table.logAnchor(); }
    } anchorAtStop{*this};
    auto spooled = [&] { return spool_ && !spool_->Empty(); };
    auto failed = [&](const biz::Error& err) {
        head_.known = false;  // read again: the batch may have been committed all the same
        // One error line for each outage: failing stays set through the retries until a batch is
        // written.
        if (!failing) {
            mlog::Log().Error("t_operation_log写入失败: " + err.Message());
            failing = true;
        }
        if (conn_ && conn_->Broken()) {
            conn_.reset();
        }
    };
    // Waits before the next attempt; false when stopping, after the queue went to the spool.
    auto waitToRetry = [&] {
        std::unique_lock lk(mu_);
        // Waits for stopping_ alone, so new entries do not cut the pause short.
        if (!cv_.wait_for(lk, kRetryAfter, [&] { return stopping_; })) {
            return true;
        }
        if (spool_) {
            std::deque<OperationLogEntry> rest = std::move(queue_);
            queue_.clear();
            // countDropped takes mu_ itself and would deadlock if it were still held here. The
            // queue cannot grow meanwhile, since Add refuses entries once stopping_ is set.
            lk.unlock();
            countDropped(spool_->Append(rest));
        }
        return false;  // without a spool, what could not be written is given up
    };
    for (;;) {
        if (spool_) {
            // A copy for other threads, which must not touch the spool itself.
            spooledBytes_.store(spool_->PendingBytes(), std::memory_order_relaxed);
        }
        if (ownChain_ && std::chrono::steady_clock::now() >= nextAnchor) {
            logAnchor();
            // Counted from now rather than from the missed time, so a long write is followed by
            // one anchor and not by several in a row.
            nextAnchor = std::chrono::steady_clock::now() + chain_.AnchorInterval;
        }
        {
            std::unique_lock lk(mu_);
            // Entries already waiting when the last batch is done mean load: the next batch
            // gathers for a moment. The first entry after a quiet spell is written at once.
            const bool underLoad = !queue_.empty();
            auto ready = [&] {
                return stopping_ || !queue_.empty() || !batch.empty() || spooled();
            };
            if (ownChain_) {
                if (!cv_.wait_until(lk, nextAnchor, ready)) {
                    continue;  // time for an anchor
                }
            } else {
                cv_.wait(lk, ready);
            }
            if (batch.empty() && queue_.empty() && !spooled()) {
                return;  // stopping, and nothing left
            }
            if (underLoad) {
                cv_.wait_for(lk, kGatherFor, [&] {
                    return stopping_ || queue_.size() + batch.size() >= kBatchRows;
                });
            }
            std::size_t bytes = 0;
            while (!queue_.empty() && batch.size() < kBatchRows && bytes < kBatchBytes) {
                bytes += textBytes(queue_.front());
                batch.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
        }
        if (spooled()) {
            // New entries wait behind those already in the file, so the table keeps their order.
            if (!batch.empty()) {
                countDropped(spool_->Append(batch));
                batch.clear();
            }
            std::deque<OperationLogEntry> pending = spool_->Next(chunk);
            if (pending.empty()) {
                spool_->Written();  // only lines that cannot be read were left
                continue;
            }
            if (auto err = writeBatch(pending); err.has_error()) {
                failed(err.error());
                // Written was not called, so Next starts at the same place, and the same count
                // gives the same entries. writeOwnChainBatch needs that to recognize a batch that
                // was committed despite the error.
                chunk = pending.size();
                if (!waitToRetry()) {
                    return;
                }
                continue;
            }
            spool_->Written();
            chunk = kBatchRows;
            failing = false;
            continue;
        }
        if (batch.empty()) {
            continue;
        }
        if (auto err = writeBatch(batch); err.has_error()) {
            failed(err.error());
            if (spool_) {
                const std::size_t left = spool_->Append(batch);
                countDropped(left);
                // The spool was empty, so its first entries are now those of this batch: with 500
                // entries and 20 left out, the next read takes 480. The minimum of 1 keeps Next
                // from being asked for nothing.
                chunk = std::max<std::size_t>(batch.size() - left, 1);
                batch.clear();
            }
            if (!waitToRetry()) {
                return;
            }
            continue;
        }
        batch.clear();
        failing = false;
    }
}

// Call without holding mu_. It shares the total and the warning interval with Add, so the number
// logged includes entries dropped from a full queue.
void OperationLogTable::countDropped(std::size_t n) {
    if (n == 0) {
        return;
    }
    std::uint64_t warnCount = 0;
    {
        std::lock_guard lk(mu_);
        dropped_ += n;
        auto now = std::chrono::steady_clock::now();
        if (droppedWarned_ == 0 || now - lastWarn_ >= kWarnEvery) {
            lastWarn_ = now;
            droppedWarned_ = warnCount = dropped_;
        }
    }
    if (warnCount > 0) {
        mlog::Log().Log(mlog::Level::Warning,
                        fmt::format("操作日志暂存文件已满: 已丢弃{}条操作日志", warnCount));
    }
}

namespace {

// The columns of an entry as stored, and the chained row over them.
struct RowColumns {
    // The text columns in table order; uid and duration are kept apart because they may be NULL.
    std::string cols[9];
    std::string uid;
    std::string duration;
    bool hasUid = false;
    bool hasDuration = false;

    // Links are computed over the converted and cut values, not the entry's own, so that they can
    // be computed again from what the table holds.
    RowColumns(const OperationLogEntry& e, model::SqlZone zone)
        : cols{wallText(e.Time, zone),
               columnText(e.Level, 16),
               columnText(e.Uname, kShortText),
               columnText(e.Method, kMethodBytes),
               columnText(e.Path, kPathBytes),
               columnText(e.ClientAddress, kAddressBytes),
               columnText(e.Description, kShortText),
               columnText(e.Param, kLongText),
               columnText(e.Message, kLongText)},
          uid(e.Uid ? std::to_string(*e.Uid) : ""),
          duration(e.DurationMs ? std::to_string(*e.DurationMs) : ""),
          hasUid(e.Uid.has_value()),
          hasDuration(e.DurationMs.has_value()) {}

    // Call before Append, which moves the strings out. An absent uid is passed as nullopt and a
    // uid of 0 as "0", so the two stay distinct.
    ChainedRow Chained() const {
        return {cols[0],
                cols[1],
                hasUid ? std::optional<std::string_view>(uid) : std::nullopt,
                cols[2],
                cols[3],
                cols[4],
                cols[5],
                cols[6],
                hasDuration ? std::optional<std::string_view>(duration) : std::nullopt,
                cols[7],
                cols[8]};
    }

    // Pushes the eleven values before the link; indexes 2 to 6 run from uname to description. The
    // numbers are bound as numbers, not as the text used for the link.
    void Append(std::vector<SqlValue>& values, const OperationLogEntry& e) {
        values.emplace_back(std::move(cols[0]));
        values.emplace_back(std::move(cols[1]));
        values.emplace_back(e.Uid ? SqlValue(*e.Uid) : SqlValue(nullptr));
        for (int c = 2; c <= 6; ++c) {
            values.emplace_back(std::move(cols[c]));
        }
        values.emplace_back(e.DurationMs ? SqlValue(*e.DurationMs) : SqlValue(nullptr));
        values.emplace_back(std::move(cols[7]));
        values.emplace_back(std::move(cols[8]));
    }
};

}  // namespace

biz::Expected<> OperationLogTable::writeBatch(const std::deque<OperationLogEntry>& batch) {
    // Both ways of writing use conn_ without a check and rely on this.
    if (auto err = connect(); err.has_error()) {
        return err;
    }
    return ownChain_ ? writeOwnChainBatch(batch) : writeLockedBatch(batch);
}

// With no row for this writer the head stays at number 0 with an empty link, so its first row gets
// number 1. head_ is replaced only after the query succeeds.
biz::Expected<> OperationLogTable::loadHead() {
    Head head;
    auto err = conn_->Query(
        "SELECT id, seq, chain FROM t_operation_log WHERE writer = ? ORDER BY seq DESC LIMIT 1",
        {SqlValue(chain_.Writer)}, [&](const model::ResultRow& r) {
            head.id = std::stoull(std::string(r.Cell(0).Text()));
            head.seq = std::stoull(std::string(r.Cell(1).Text()));
            head.link = std::string(r.Cell(2).Text());
        });
    if (err.has_error()) {
        return err;
    }
    head.known = true;
    head_ = std::move(head);
    return {};
}

biz::Expected<> OperationLogTable::writeOwnChainBatch(const std::deque<OperationLogEntry>& batch) {
    model::MysqlConn& conn = *conn_;
    if (!head_.known) {
        if (auto err = loadHead(); err.has_error()) {
            return err;
        }
        // With the head at 40, a batch of three ends at 43. If its insert reported an error but
        // the table now shows 43 with the same link, sending it again would store the rows twice.
        if (attempted_ && head_.seq == attempted_->first && head_.link == attempted_->second) {
            attempted_.reset();
            return {};  // the failed insert had been committed
        }
    }
    std::string sql = "INSERT INTO t_operation_log (" + std::string(kColumns) +
                      std::string(kWriterColumns) + ") VALUES ";
    std::vector<SqlValue> values;
    values.reserve(batch.size() * 14);
    // Number and link advance in local copies; head_ follows only once the insert has succeeded.
    std::uint64_t seq = head_.seq;
    std::string link = head_.link;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        RowColumns row(batch[i], options_.zone);
        link = NextLink(linkKey_, link, row.Chained(), chain_.Writer, ++seq);
        sql += i == 0 ? "(?,?,?,?,?,?,?,?,?,?,?,?,?,?)" : ",(?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
        row.Append(values, batch[i]);
        values.emplace_back(link);
        values.emplace_back(chain_.Writer);
        values.emplace_back(seq);
    }
    // Noted before the insert, because an error such as a lost connection does not tell whether
    // the server committed it.
    attempted_.emplace(seq, link);
    if (auto err = conn.Exec(sql, values); err.has_error()) {
        return err;
    }
    attempted_.reset();
    head_.seq = seq;
    head_.link = link;
    // Cleared first, so that an anchor cannot pair the new number with the id of an older row.
    head_.id = 0;
    // The id for the anchors; the row is there, so a failure here only leaves it unknown.
    (void)conn.Query("SELECT id FROM t_operation_log WHERE writer = ? AND seq = ?",
                     {SqlValue(chain_.Writer), SqlValue(seq)}, [&](const model::ResultRow& r) {
                         head_.id = std::stoull(std::string(r.Cell(0).Text()));
                     });
    return {};
}

// Silent until the first batch has made the head known, and again after a failed batch until the
// head is reread.
void OperationLogTable::logAnchor() {
    if (!ownChain_ || !head_.known || head_.seq == 0) {
        return;
    }
    mlog::Log().Log(mlog::Level::Info,
                    AnchorMessage({chain_.Writer, head_.id, head_.seq, head_.link}));
}

// Reading the last link and inserting after it must happen under one lock, or two processes could
// link their rows to the same predecessor.
biz::Expected<> OperationLogTable::writeLockedBatch(const std::deque<OperationLogEntry>& batch) {
    model::MysqlConn& conn = *conn_;
    std::string locked;
    // Waits up to 10 seconds, less than the default read timeout of 30, so a busy lock gives an
    // answer rather than a broken connection.
    if (auto err = conn.Query("SELECT GET_LOCK(" + std::string(kLock) + ", 10)", {},
                              [&](const model::ResultRow& r) { locked = r.Cell(0).Text(); });
        err.has_error()) {
        return err;
    }
    if (locked != "1") {
        return biz::Error("the lock of t_operation_log is held elsewhere");
    }
    struct Release {
        model::MysqlConn& conn;
        // Runs after the INSERT in the return statement and on the early returns. A broken
        // connection is skipped, as MySQL frees named locks when their session ends.
        ~Release() {
            if (!conn.Broken()) {
                (void)conn.Exec("DO RELEASE_LOCK(" + std::string(kLock) + ")", {});
            }
        }
    } release{conn};

    // Stays empty when the table has no rows, which starts the chain.
    std::string chain;
    if (auto err = conn.Query("SELECT chain FROM t_operation_log ORDER BY id DESC LIMIT 1", {},
                              [&](const model::ResultRow& r) { chain = r.Cell(0).Text(); });
        err.has_error()) {
        return err;
    }

    std::string sql = "INSERT INTO t_operation_log (" + std::string(kColumns) + ") VALUES ";
    std::vector<SqlValue> values;
    values.reserve(batch.size() * 12);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        RowColumns row(batch[i], options_.zone);
        chain = NextChain(chain, row.Chained());
        sql += i == 0 ? "(?,?,?,?,?,?,?,?,?,?,?,?)" : ",(?,?,?,?,?,?,?,?,?,?,?,?)";
        row.Append(values, batch[i]);
        values.emplace_back(chain);
    }
    return conn.Exec(sql, values);
}

}  // namespace base::ctx
