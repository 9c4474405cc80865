#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

namespace base::ctx {

// The latest token revocation of each account (Unix seconds), as last read from the
// application database. A token of an account is refused when it was issued at or before that
// second; tokens of other accounts are untouched. Safe for concurrent use: the permission
// check reads it on every request, the refresher replaces it.
class TokenRevocations {
  public:
    using Latest = std::unordered_map<std::uint64_t, std::int64_t>;

    void Replace(Latest latest);

    // Whether a token of accountId that expires at expires (Unix seconds; absent when the
    // token carries no "exp", so its issuing time is unknown) is revoked.
    bool Refuses(std::uint64_t accountId, std::optional<std::int64_t> expires) const;

  private:
    std::atomic<bool> any_{false};  // lets the common case (no revocations) skip the lock
    mutable std::shared_mutex mu_;
    Latest latest_;
};

}  // namespace base::ctx
