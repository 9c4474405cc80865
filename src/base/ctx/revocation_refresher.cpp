/*
 * Keeps a TokenRevocations in step with the database by polling. Start reads once on the calling
 * thread, so a successful first read is in force before it returns, and then creates the thread
 * that runs loop. Each readOnce builds a whole new State and hands it to Replace; a failed read
 * leaves the previous one in force. mu_ guards only stopping_, since readOnce never runs on both
 * threads at once.
 */
#include "base/ctx/revocation_refresher.h"

#include <fmt/format.h>

#include <charconv>
#include <string_view>

#include "base/ctx/token.h"
#include "base/mlog/logger.h"
#include "base/model/mysql/mysql_errors.h"
#include "base/model/mysql/mysql_pool.h"
#include "base/utils/thread_name.h"

namespace base::ctx {
namespace {

// Revocations older than a token's lifetime (and a minute) cannot refuse a live token.
// revoked_at holds the database's UTC_TIMESTAMP(), read as Unix seconds whatever zone the
// session uses.
constexpr std::string_view kLatest =
    "SELECT r.`account_id`, "
    "TIMESTAMPDIFF(SECOND, '1970-01-01 00:00:00', MAX(r.`revoked_at`)), MAX(a.`id` IS NULL) "
    "FROM `t_token_revocation` r LEFT JOIN `t_account` a ON a.`id` = r.`account_id` "
    "WHERE r.`revoked_at` >= UTC_TIMESTAMP() - INTERVAL 604860 SECOND GROUP BY r.`account_id`";
constexpr std::string_view kDisabled = "SELECT `id` FROM `t_account` WHERE `status` = 0";

// Leaves out unchanged and returns false on empty or overflowing text; the callers then skip the
// row.
template <class T>
bool parse(std::string_view text, T& out) {
    return std::from_chars(text.data(), text.data() + text.size(), out).ec == std::errc{};
}

}  // namespace

RevocationRefresher::RevocationRefresher(model::MysqlPool& db,
                                         std::shared_ptr<TokenRevocations> revocations,
                                         std::chrono::milliseconds interval)
    : db_(db), revocations_(std::move(revocations)), interval_(interval) {}

RevocationRefresher::~RevocationRefresher() {
    {
        // Set under mu_ so that loop cannot test the flag, miss the change and then sleep through
        // the notification.
        std::lock_guard lk(mu_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool RevocationRefresher::Start(std::function<void()> afterEachRead) {
    afterEachRead_ = std::move(afterEachRead);
    if (readOnce() == Read::NoTable) {
        // Nothing sets this back to true, so a table created later is not read by this object.
        withTable_ = false;
        mlog::Log().Log(mlog::Level::Warning,
                        "t_token_revocation表不存在: 令牌吊销已关闭，账号删除、禁用或改密后其"
                        "已签发的令牌仍然有效");
    }
    thread_ = std::thread([this] {
        utils::NameThisThread("revocations");
        loop();
    });
    return withTable_;
}

RevocationRefresher::Read RevocationRefresher::readOnce() {
    TokenRevocations::State state;
    // Disabled accounts are read first, so state already holds them if the second query finds no
    // table.
    biz::Expected<> err = db_.Query(kDisabled, [&](const model::ResultRow& row) {
        std::uint64_t account = 0;
        if (parse(row.Cell(0).Text(), account)) {
            state.Disabled.insert(account);
        }
    });
    if (!err.has_error() && withTable_) {
        err = db_.Query(kLatest, [&](const model::ResultRow& row) {
            std::uint64_t account = 0;
            TokenRevocations::Revocation latest;
            if (parse(row.Cell(0).Text(), account) && parse(row.Cell(1).Text(), latest.At)) {
                // The LEFT JOIN yields a NULL a.id when the account's row is gone, which makes
                // this column 1.
                latest.AccountRemoved = row.Cell(2).Text() == "1";
                state.Latest[account] = latest;
            }
        });
    }
    Read read = Read::Done;
    if (!err.has_error()) {
        revocations_->Replace(std::move(state));
        failing_ = false;
    } else if (model::IsNoSuchTable(err.error()) && withTable_) {
        // Disabled accounts are still refused.
        revocations_->Replace(std::move(state));
        read = Read::NoTable;
    } else {
        if (!failing_) {
            mlog::Log().Error("读取t_token_revocation失败，沿用上次读取的令牌吊销: " +
                              err.error().Message());
            failing_ = true;
        }
        read = Read::Failed;
    }
    if (afterEachRead_) {
        afterEachRead_();
    }
    return read;
}

void RevocationRefresher::loop() {
    std::unique_lock lk(mu_);
    // A true result means stopping_ is set; a timeout gives false and leads to another read. The
    // lock is dropped during the read so that the destructor can set stopping_ meanwhile, though
    // its join still waits for that read to end.
    while (!wake_.wait_for(lk, interval_, [this] { return stopping_; })) {
        lk.unlock();
        readOnce();
        lk.lock();
    }
}

}  // namespace base::ctx
