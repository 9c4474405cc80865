#include "devops/machine/ssh/client_cache.h"

#include <mutex>

namespace devops::machine {

std::shared_ptr<Cli> ClientCache::Get(std::uint64_t machineId) const {
    std::shared_lock lk(mu_);
    auto it = clients_.find(machineId);
    return it == clients_.end() ? nullptr : it->second;
}

void ClientCache::Put(std::uint64_t machineId, std::shared_ptr<Cli> cli) {
    std::unique_lock lk(mu_);
    clients_[machineId] = std::move(cli);
}

void ClientCache::EraseIf(std::uint64_t machineId, const Cli* cli) {
    std::shared_ptr<Cli> dropped;  // released after the lock
    std::unique_lock lk(mu_);
    auto it = clients_.find(machineId);
    if (it != clients_.end() && it->second.get() == cli) {
        dropped = std::move(it->second);
        clients_.erase(it);
    }
}

std::size_t ClientCache::Size() const {
    std::shared_lock lk(mu_);
    return clients_.size();
}

ClientCache& clientCache() {
    static ClientCache cache;
    return cache;
}

}  // namespace devops::machine
