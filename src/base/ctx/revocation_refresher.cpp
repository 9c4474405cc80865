/*
 * Keeps the shared TokenRevocations up to date by reading the latest revocation of each account
 * from the database at a fixed interval. Start does the first read on the caller's thread and
 * launches the loop unless the table is missing. The destructor sets stopping_, wakes the loop and
 * joins it.
 */
#include "base/ctx/revocation_refresher.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <charconv>
#include <string_view>

#include "base/ctx/token.h"
#include "base/mlog/logger.h"
#include "base/model/mysql/mysql_pool.h"

namespace base::ctx {
namespace {

// Revocations older than a token's lifetime cannot refuse a live token. The times are UTC
// wall clocks, read as Unix seconds whatever zone the session uses.
constexpr std::string_view kLatest =
    "SELECT `account_id`, TIMESTAMPDIFF(SECOND, '1970-01-01 00:00:00', MAX(`revoked_at`)) "
    "FROM `t_token_revocation` WHERE `revoked_at` >= ? GROUP BY `account_id`";

std::string horizon() {
    using namespace std::chrono;
    // Rounding down to whole seconds keeps fractions out of the formatted text, which is in UTC
    // like the column.
    auto since = floor<seconds>(system_clock::now()) - seconds(kTokenLifetimeSeconds + 60);
    return fmt::format("{:%Y-%m-%d %H:%M:%S}", since);
}

// Empty or overflowing text gives false, and readOnce then skips that row.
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
        std::lock_guard lk(mu_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool RevocationRefresher::Start() {
    // Only a missing table prevents the thread from starting; after another failure the loop keeps
    // trying.
    if (readOnce() == Read::NoTable) {
        mlog::Log().Log(mlog::Level::Warning,
                        "t_token_revocation表不存在: 令牌吊销已关闭，账号删除、禁用或改密后其"
                        "已签发的令牌仍然有效");
        return false;
    }
    thread_ = std::thread([this] { loop(); });
    return true;
}

RevocationRefresher::Read RevocationRefresher::readOnce() {
    TokenRevocations::Latest latest;
    auto err = db_.Query(kLatest, {horizon()}, [&](const model::ResultRow& row) {
        std::uint64_t account = 0;
        std::int64_t at = 0;
        if (parse(row.Cell(0).Text(), account) && parse(row.Cell(1).Text(), at)) {
            latest[account] = at;
        }
    });
    if (!err.has_error()) {
        // The set is replaced only after the whole query succeeded, so a failure halfway leaves
        // the previous one in force.
        revocations_->Replace(std::move(latest));
        failing_ = false;
        return Read::Done;
    }
    // 1146: no such table.
    if (err.error().Message().starts_with("Error 1146 ")) {
        return Read::NoTable;
    }
    if (!failing_) {
        mlog::Log().Error("读取t_token_revocation失败，沿用上次读取的令牌吊销: " +
                          err.error().Message());
        failing_ = true;
    }
    return Read::Failed;
}

void RevocationRefresher::loop() {
    std::unique_lock lk(mu_);
    // Waits first, because Start has already read once; the wait returns true, ending the loop, as
    // soon as stopping_ is set.
    while (!wake_.wait_for(lk, interval_, [this] { return stopping_; })) {
        // The query runs without the mutex, so the destructor can set stopping_ meanwhile.
        lk.unlock();
        readOnce();
        lk.lock();
    }
}

}  // namespace base::ctx
