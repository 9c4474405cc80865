#include "devops/controllers/login_guard.h"

#include <algorithm>
#include <thread>

#include "base/mlog/logger.h"

namespace devops::controllers {
namespace {

// Every so many failures on an instance, rows whose window has passed are deleted.
constexpr std::uint64_t kPurgeEvery = 256;

std::ptrdiff_t hashConcurrency(std::int64_t configured) {
    if (configured > 0) {
        // A configured 2000000 is cut to 1048576.
        return static_cast<std::ptrdiff_t>(std::min<std::int64_t>(configured, 1 << 20));
    }
    // hardware_concurrency may return 0 when the number is unknown, and a semaphore started at 0
    // would never give out a slot.
    return std::max(1U, std::thread::hardware_concurrency());
}

void logFailure(std::string_view what, const base::biz::Expected<>& result) {
    if (result.has_error()) {
        base::mlog::Log().Error(std::string(what) + result.error().Message());
    }
}

}  // namespace

LoginGuard::LoginGuard(const base::config::Server& server)
    : hashSlots_(hashConcurrency(server.LoginHashConcurrency)),
      hashWait_(std::max<std::int64_t>(server.LoginHashWait, 0)),
      perPair_(std::max<std::int64_t>(server.LoginFailuresPerUser, 0)),
      perAddress_(std::max<std::int64_t>(server.LoginFailuresPerAddress, 0)),
      window_(std::max<std::int64_t>(server.LoginFailureWindow, 1)),
      counting_(perPair_ > 0 || perAddress_ > 0) {}

void LoginGuard::TableMissing() {
    counting_ = false;
    if (!warnedMissing_.exchange(true)) {
        base::mlog::Log().Log(base::mlog::Level::Warning,
                              "t_login_failure表不存在: 登录失败次数不再计数，登录限制已关闭");
    }
}

bool LoginGuard::Refuses(const models::LoginFailureCounts& failures) const {
    const bool refused = (perAddress_ > 0 && failures.Address >= perAddress_) ||
                         (perPair_ > 0 && failures.Pair >= perPair_);
    if (refused) {
        refusedByCounts_.fetch_add(1, std::memory_order_relaxed);
    }
    return refused;
}

std::chrono::milliseconds LoginGuard::Delay(const models::LoginFailureCounts& failures) const {
    if (perPair_ <= 0 || failures.User < perPair_) {
        return std::chrono::milliseconds(0);
    }
    const std::int64_t beyond = std::min<std::int64_t>(failures.User - perPair_ + 1, 1000);
    return std::min(kMaxDelay, kDelayStep * beyond);
}

void LoginGuard::Failed(base::model::MysqlPool& db, const models::LoginFailureKeys& keys) {
    failuresSeen_.fetch_add(1, std::memory_order_relaxed);
    if (!Counting()) {
        return;
    }
    logFailure("记录登录失败次数失败: ", models::RecordLoginFailure(db, keys, window_));
    if (failures_.fetch_add(1, std::memory_order_relaxed) % kPurgeEvery == kPurgeEvery - 1) {
        logFailure("清理登录失败次数失败: ", models::PurgeLoginFailures(db, window_));
    }
}

void LoginGuard::Succeeded(base::model::MysqlPool& db, const models::LoginFailureKeys& keys) {
    if (Counting()) {
        logFailure("清除登录失败次数失败: ", models::ClearLoginFailures(db, keys));
    }
}

models::LoginRead LoginGuard::Read(base::model::MysqlPool& db) {
    if (const int known = read_.load(std::memory_order_relaxed); known >= 0) {
        return static_cast<models::LoginRead>(known);
    }
    // Not known while the database fails: asked again by the next login.
    auto read = models::LoginReadOf(db);
    if (read.has_error()) {
        return models::LoginRead::Local;
    }
    read_.store(static_cast<int>(*read), std::memory_order_relaxed);
    return *read;
}

std::optional<LoginGuard::HashSlot> LoginGuard::AcquireHashSlot() {
    if (!hashSlots_.try_acquire_for(hashWait_)) {
        refusedByHashWait_.fetch_add(1, std::memory_order_relaxed);
        return std::nullopt;
    }
    return HashSlot(hashSlots_);
}

}  // namespace devops::controllers
