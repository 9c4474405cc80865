#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <vector>

#include "base/config/config.h"
#include "base/utils/failure_limiter.h"
#include "base/webx/http.h"

namespace devops::controllers {

// The client address of a request: the peer's, or, while the peer is one of `trusted`, the
// hop before it in X-Forwarded-For (values in the order received, each a comma-separated list;
// the rightmost entry is the nearest hop). An entry that is not an IP address ends the walk.
std::string ResolveClientAddress(std::string_view peer,
                                 const std::vector<std::string_view>& forwardedFor,
                                 const std::vector<boost::asio::ip::address>& trusted);

// What stands between a login flood and the server: a bound on password hashes computed at
// once, and limits of failed logins per user name and per client address (server.login-*,
// server.trusted-proxies). Made once with the routes; shared by all login requests.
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

    // Most keys each failure table holds; beyond it the oldest window is forgotten.
    static constexpr std::size_t kMaxKeys = 65536;

    explicit LoginGuard(const base::config::Server& server);

    // The address that per-address limits and log lines use.
    std::string ClientAddress(const base::webx::RouterCtx& ctx) const;
    // Whether the user name or the address has used up its failures: refuse without checking.
    bool Blocked(std::string_view username, std::string_view address);
    void Failed(std::string_view username, std::string_view address);
    void Succeeded(std::string_view username);
    // A slot to compute a password hash in, waiting at most the configured time; none when
    // every slot stayed busy.
    std::optional<HashSlot> AcquireHashSlot();
    std::chrono::seconds HashWait() const { return hashWait_; }

  private:
    std::counting_semaphore<> hashSlots_;
    std::chrono::seconds hashWait_;
    base::utils::FailureLimiter byUser_;
    base::utils::FailureLimiter byAddress_;
    std::vector<boost::asio::ip::address> trustedProxies_;
};

}  // namespace devops::controllers
