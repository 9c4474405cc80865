#include "devops/machine/ssh/client_cache.h"

#include <mutex>
#include <vector>

#include "devops/machine/ssh/cli.h"
#include "devops/models/machine.h"

namespace devops::machine {

ClientCache::ClientCache(base::model::MysqlPool& appDb, std::shared_ptr<const CliSettings> settings)
    : appDb_(appDb), settings_(std::move(settings)) {}

ClientCache::~ClientCache() { CloseAll(); }

std::shared_ptr<Cli> ClientCache::Get(std::uint64_t machineId) const {
    std::shared_lock lk(mu_);
    auto it = clients_.find(machineId);
    return it == clients_.end() ? nullptr : it->second;
}

void ClientCache::eraseIf(std::uint64_t machineId, const Cli* cli) {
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

base::biz::Expected<std::shared_ptr<Cli>> ClientCache::GetCli(std::uint64_t machineId) {
    if (auto cached = Get(machineId); cached && cached->Connected()) {
        return cached;
    }
    KeyedMutex::Guard lk(connectLocks_, machineId);
    // Another caller may have connected the machine while this one waited.
    if (auto cached = Get(machineId)) {
        if (cached->Connected()) {
            return cached;
        }
        // A dead connection (sshd restarted, network lost) would fail every terminal and probe
        // until some command dropped it: connect anew instead.
        cached->Close();
    }
    auto machine = models::GetMachineById(appDb_, machineId);
    if (!machine) {
        return base::biz::Error("机器不存在");
    }
    auto cli = std::make_shared<Cli>(std::move(*machine), settings_, this);
    if (auto err = cli->connect(); err.has_error()) {
        return err.error();
    }
    std::unique_lock cacheLock(mu_);
    clients_[machineId] = cli;
    return cli;
}

void ClientCache::DropCli(std::uint64_t machineId) {
    // Under the machine's connect lock, so that a connection being made from the old row is
    // cached before it is dropped, never after.
    KeyedMutex::Guard lk(connectLocks_, machineId);
    if (auto cached = Get(machineId)) {
        cached->Close();
    }
}

void ClientCache::CloseAll() {
    std::vector<std::shared_ptr<Cli>> closing;
    {
        std::shared_lock lk(mu_);
        for (const auto& [id, cli] : clients_) {
            closing.push_back(cli);
        }
    }
    for (const auto& cli : closing) {
        cli->Close();
    }
}

}  // namespace devops::machine
