/*
 * Keeps a lease in a single database row so that one holder at a time gets through. Acquire polls
 * a conditional UPDATE until it claims the row, then starts a thread that keeps moving expires_at
 * forward; Release stops and joins that thread before it clears the row. mu_ guards stopping_,
 * while held_ is atomic because the renewing thread clears it when the row no longer carries
 * holder_. The row must exist before Acquire, which only updates it, so CreateTable comes first.
 */
#include "base/model/migrate/schema_lock.h"

#include <fmt/format.h>
#include <unistd.h>

#include <random>

#include "base/model/migrate/conflict_retry.h"
#include "base/utils/thread_name.h"

namespace base::model::migrate {
namespace {

// Gives a text such as "node1:4242:0009f3c1". The random part tells apart two locks in one
// process, or processes that share a host name and pid.
std::string holderName() {
    // Zero-filled and passed one byte short, so the name stays terminated even when it is cut.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::random_device random;
    return fmt::format("{}:{}:{:08x}", host, ::getpid(), random());
}

}  // namespace

SchemaLock::SchemaLock(MysqlPool& pool, Options options)
    : pool_(pool), options_(options), holder_(holderName()) {}

SchemaLock::~SchemaLock() { Release(); }

biz::Expected<> SchemaLock::CreateTable(MysqlPool& pool) {
    // Processes on other nodes make the table and its row at the same moment.
    auto err = RetryConflicts([&] {
        return pool.Exec(
            "CREATE TABLE IF NOT EXISTS `t_schema_lock` ("
            " `id` TINYINT UNSIGNED NOT NULL,"
            " `holder` VARCHAR(255) NULL DEFAULT NULL,"
            " `expires_at` DATETIME(6) NULL DEFAULT NULL,"
            " PRIMARY KEY (`id`)"
            ") ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci");
    });
    if (err.has_error()) {
        return err;
    }
    // IGNORE leaves an existing row untouched, so a lease that another process already holds
    // survives this call.
    return RetryConflicts(
        [&] { return pool.Exec("INSERT IGNORE INTO `t_schema_lock` (`id`) VALUES (1)"); });
}

biz::Expected<> SchemaLock::Acquire(const std::function<void(std::string_view)>& onWait) {
    // The wait is measured on the local steady clock; only the lease itself depends on the
    // database's clock.
    const auto deadline = std::chrono::steady_clock::now() + options_.wait;
    bool told = false;
    while (true) {
        ExecResult result;
        // Test and claim are one statement, so two processes cannot both see the row free and both
        // take it.
        auto err = pool_.Exec(
            "UPDATE `t_schema_lock` SET `holder` = ?,"
            " `expires_at` = UTC_TIMESTAMP(6) + INTERVAL ? SECOND"
            " WHERE `id` = 1 AND (`holder` IS NULL OR `expires_at` < UTC_TIMESTAMP(6))",
            {holder_, static_cast<std::int64_t>(options_.lease.count())}, &result);
        // A certification conflict counts as a lost attempt: the loop waits and tries again.
        if (err.has_error() && !IsCertificationConflict(err.error())) {
            return err;
        }
        if (!err.has_error() && result.affectedRows == 1) {
            break;
        }
        if (!told) {
            std::string holder = "?";
            (void)pool_.Query("SELECT `holder` FROM `t_schema_lock` WHERE `id` = 1",
                              [&](const ResultRow& row) { holder = row.Cell(0).Text(); });
            onWait(holder);
            told = true;
        }
        // Checked after an attempt, so even a wait of zero tries once.
        if (std::chrono::steady_clock::now() > deadline) {
            return biz::Error(fmt::format(
                "the schema lock (t_schema_lock) stayed taken for {} s",
                std::chrono::duration_cast<std::chrono::seconds>(options_.wait).count()));
        }
        std::this_thread::sleep_for(options_.poll);
    }
    held_ = true;
    {
        // Clears what an earlier Release left, or the new thread would stop at once.
        std::lock_guard lock(mu_);
        stopping_ = false;
    }
    renewer_ = std::thread([this] {
        base::utils::NameThisThread("schema-lock");
        renewUntilReleased();
    });
    return {};
}

void SchemaLock::renewUntilReleased() {
    std::unique_lock lock(mu_);
    // With a lease of 60 s this renews every 15 s, leaving room for failed renewals before it
    // lapses.
    while (!released_.wait_for(lock, options_.lease / 4, [this] { return stopping_; })) {
        // The mutex is free during the query, so Release can set stopping_ meanwhile; its join
        // still waits for the query to end.
        lock.unlock();
        ExecResult result;
        auto err = pool_.Exec(
            "UPDATE `t_schema_lock` SET `expires_at` = UTC_TIMESTAMP(6) + INTERVAL ? SECOND"
            " WHERE `id` = 1 AND `holder` = ?",
            {static_cast<std::int64_t>(options_.lease.count()), holder_}, &result);
        // A failed renewal is tried again; only a row that names someone else is a loss.
        if (!err.has_error() && result.affectedRows == 0) {
            held_ = false;
        }
        lock.lock();
    }
}

void SchemaLock::Release() {
    if (renewer_.joinable()) {
        {
            std::lock_guard lock(mu_);
            stopping_ = true;
        }
        released_.notify_all();
        // Once joined, the thread can no longer change held_, which is read next.
        renewer_.join();
    }
    // The exchange makes a second call, such as the destructor after an explicit Release, do
    // nothing.
    if (held_.exchange(false)) {
        // Left taken, the lease would keep the others waiting until it lapses.
        (void)RetryConflicts([&] {
            // Matching on holder_ keeps this from freeing a row that another process took after
            // the lease lapsed.
            return pool_.Exec(
                "UPDATE `t_schema_lock` SET `holder` = NULL, `expires_at` = NULL"
                " WHERE `id` = 1 AND `holder` = ?",
                {holder_});
        });
    }
}

}  // namespace base::model::migrate
