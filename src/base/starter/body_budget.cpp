#include "base/starter/body_budget.h"

namespace base::starter {

bool BodyBudget::TryTake(const std::string& address, std::int64_t bytes,
                         std::int64_t requestTotal) {
    std::lock_guard lock(mu_);
    const bool small = requestTotal <= kAlwaysAdmitted;
    if (!small && bytes > limit_ - used_) {
        return false;
    }
    if (!address.empty()) {
        auto [it, added] = byAddress_.try_emplace(address, 0);
        if (!small && bytes > perAddress_ - it->second) {
            if (added) {
                byAddress_.erase(it);
            }
            return false;
        }
        it->second += bytes;
    }
    used_ += bytes;
    return true;
}

void BodyBudget::GiveBack(const std::string& address, std::int64_t bytes) {
    if (bytes == 0) {
        return;
    }
    std::lock_guard lock(mu_);
    used_ -= bytes;
    if (address.empty()) {
        return;
    }
    if (auto it = byAddress_.find(address); it != byAddress_.end()) {
        it->second -= bytes;
        if (it->second <= 0) {
            byAddress_.erase(it);
        }
    }
}

std::int64_t BodyBudget::Used() const {
    std::lock_guard lock(mu_);
    return used_;
}

std::int64_t BodyBudget::UsedBy(const std::string& address) const {
    std::lock_guard lock(mu_);
    auto it = byAddress_.find(address);
    return it == byAddress_.end() ? 0 : it->second;
}

bool BodyShare::Hold(std::int64_t bytes) {
    if (bytes <= held_) {
        return true;
    }
    if (!budget_.TryTake(address_, bytes - held_, bytes)) {
        return false;
    }
    held_ = bytes;
    return true;
}

}  // namespace base::starter
