#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

namespace base::ctx {

// What refuses the tokens of accounts, as last read from the application database: each
// account's latest token revocation (Unix seconds of the database's clock) and the accounts
// that are disabled. A token of a revoked account is refused when it was issued at or before
// that second; every token of a disabled account is refused, whatever its issuing time. Safe
// for concurrent use: the permission check reads it on every request, the refresher replaces
// it.
class TokenRevocations {
  public:
    // Why a token is refused.
    enum class Refusal { None, SignedOut, Disabled, Removed };

    struct Revocation {
        std::int64_t At = 0;
        bool AccountRemoved = false;
    };
    struct State {
        std::unordered_map<std::uint64_t, Revocation> Latest;
        std::unordered_set<std::uint64_t> Disabled;
    };

    void Replace(State state);

    // Why a token of accountId that expires at expires (Unix seconds; absent when the token
    // carries no "exp", so its issuing time is unknown) is refused, or Refusal::None.
    Refusal Check(std::uint64_t accountId, std::optional<std::int64_t> expires) const;
    bool Refuses(std::uint64_t accountId, std::optional<std::int64_t> expires) const {
        return Check(accountId, expires) != Refusal::None;
    }

  private:
    std::atomic<bool> any_{false};  // lets the common case (nothing refused) skip the lock
    mutable std::shared_mutex mu_;
    State state_;
};

}  // namespace base::ctx
