#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <semaphore>
#include <utility>

#include "base/config/config.h"
#include "devops/models/account.h"
#include "devops/models/login_failure.h"

namespace devops::controllers {

// What stands between a login flood and the server: a bound on password hashes computed at
// once, and limits of failed logins counted in the application database for every instance
// (server.login-*): a client address, or a user name from one address, that failed too often
// is refused unchecked; a user name alone that failed too often only waits, growing up to
// kMaxDelay, so that nobody can lock its owner out. Made once with the routes; shared by all
// login requests.
class LoginGuard {
  public:
    // Releases its hash slot when destroyed.
    class HashSlot {
      public:
        explicit HashSlot(std::counting_semaphore<>& slots) : slots_(&slots) {}
        HashSlot(HashSlot&& other) noexcept : slots_(std::exchange(other.slots_, nullptr)) {}
        HashSlot(const HashSlot&) = delete;
        HashSlot& operator=(const HashSlot&) = delete;
        HashSlot& operator=(HashSlot&&) = delete;
        ~HashSlot() {
            if (slots_ != nullptr) {
                slots_->release();
            }
        }

      private:
        std::counting_semaphore<>* slots_;
    };

    // The longest wait of a login for a user name under attack.
    static constexpr std::chrono::milliseconds kMaxDelay{3000};
    // What each failure of a user name beyond its limit adds to the wait.
    static constexpr std::chrono::milliseconds kDelayStep{250};

    explicit LoginGuard(const base::config::Server& server);

    // Whether failures are counted (a limit is set and t_login_failure exists).
    bool Counting() const { return counting_.load(std::memory_order_relaxed); }
    // t_login_failure is missing: counting stops, with one WARNING line.
    void TableMissing();
    std::int64_t WindowSeconds() const { return window_; }

    // Whether the counts refuse the login without checking: the address, or the pair of user
    // name and address, has used up its failures.
    bool Refuses(const models::LoginFailureCounts& failures) const;
    // How long the login waits before its check, by the user name's failures.
    std::chrono::milliseconds Delay(const models::LoginFailureCounts& failures) const;

    // Counts a failure, or forgets the pair's after a success; a database failure is logged
    // (the login's answer stays the same).
    void Failed(base::model::MysqlPool& db, const models::LoginFailureKeys& keys);
    void Succeeded(base::model::MysqlPool& db, const models::LoginFailureKeys& keys);

    // How logins read the application database (see models::LoginReadOf), asked once.
    models::LoginRead Read(base::model::MysqlPool& db);

    // A slot to compute a password hash in, waiting at most the configured time; none when
    // every slot stayed busy.
    std::optional<HashSlot> AcquireHashSlot();
    std::chrono::seconds HashWait() const { return hashWait_; }

    // Totals since start, for the metrics: failed logins, and logins refused unchecked by the
    // failure counts or for want of a hash slot.
    std::uint64_t FailuresSeen() const { return failuresSeen_.load(std::memory_order_relaxed); }
    std::uint64_t RefusedByCounts() const {
        return refusedByCounts_.load(std::memory_order_relaxed);
    }
    std::uint64_t RefusedByHashWait() const {
        return refusedByHashWait_.load(std::memory_order_relaxed);
    }

  private:
    std::atomic<std::uint64_t> failuresSeen_{0};
    mutable std::atomic<std::uint64_t> refusedByCounts_{0};
    std::atomic<std::uint64_t> refusedByHashWait_{0};
    std::counting_semaphore<> hashSlots_;
    std::chrono::seconds hashWait_;
    const std::int64_t perPair_;     // server.login-failures-per-user
    const std::int64_t perAddress_;  // server.login-failures-per-address
    const std::int64_t window_;      // server.login-failure-window
    std::atomic<bool> counting_;
    std::atomic<bool> warnedMissing_{false};
    std::atomic<int> read_{-1};               // a models::LoginRead once known
    std::atomic<std::uint64_t> failures_{0};  // on this instance, to purge old rows now and then
};

}  // namespace devops::controllers
