#include "base/ctx/token_revocations.h"

#include <mutex>

#include "base/ctx/token.h"

namespace base::ctx {

void TokenRevocations::Replace(Latest latest) {
    std::unique_lock lk(mu_);
    latest_ = std::move(latest);
    any_.store(!latest_.empty(), std::memory_order_release);
}

bool TokenRevocations::Refuses(std::uint64_t accountId, std::optional<std::int64_t> expires) const {
    if (!any_.load(std::memory_order_acquire)) {
        return false;
    }
    std::shared_lock lk(mu_);
    auto it = latest_.find(accountId);
    if (it == latest_.end()) {
        return false;
    }
    // Tokens carry their expiry, issued kTokenLifetimeSeconds earlier; within the same second
    // a token may come before or after the revocation, so it is refused.
    return !expires || *expires - kTokenLifetimeSeconds <= it->second;
}

}  // namespace base::ctx
