#include "base/starter/address_counts.h"

namespace base::starter {

bool AddressCounts::TryAdd(const std::string& address, std::int64_t limit) {
    std::lock_guard lock(mu_);
    auto [it, added] = open_.try_emplace(address, 0);
    if (it->second >= limit) {
        return false;
    }
    ++it->second;
    return true;
}

void AddressCounts::Remove(const std::string& address) {
    std::lock_guard lock(mu_);
    if (auto it = open_.find(address); it != open_.end() && --it->second <= 0) {
        open_.erase(it);
    }
}

std::int64_t AddressCounts::Of(const std::string& address) const {
    std::lock_guard lock(mu_);
    auto it = open_.find(address);
    return it == open_.end() ? 0 : it->second;
}

}  // namespace base::starter
