#include "base/ctx/token_revocations.h"

#include <mutex>

#include "base/ctx/token.h"

namespace base::ctx {

void TokenRevocations::Replace(State state) {
    std::unique_lock lk(mu_);
    state_ = std::move(state);
    any_.store(!state_.Latest.empty() || !state_.Disabled.empty(), std::memory_order_release);
}

TokenRevocations::Refusal TokenRevocations::Check(std::uint64_t accountId,
                                                  std::optional<std::int64_t> expires) const {
    if (!any_.load(std::memory_order_acquire)) {
        return Refusal::None;
    }
    std::shared_lock lk(mu_);
    if (state_.Disabled.contains(accountId)) {
        return Refusal::Disabled;
    }
    auto it = state_.Latest.find(accountId);
    if (it == state_.Latest.end()) {
        return Refusal::None;
    }
    // Tokens carry their expiry, issued kTokenLifetimeSeconds earlier; within the same second
    // a token may come before or after the revocation, so it is refused (a login reads the
    // revocation and issues its token in a later second).
    if (expires && *expires - kTokenLifetimeSeconds > it->second.At) {
        return Refusal::None;
    }
    return it->second.AccountRemoved ? Refusal::Removed : Refusal::SignedOut;
}

}  // namespace base::ctx
