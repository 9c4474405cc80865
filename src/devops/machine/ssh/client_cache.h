#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "base/biz/error.h"
#include "devops/machine/ssh/cli_settings.h"
#include "devops/machine/ssh/keyed_mutex.h"

namespace base::model {
class MysqlPool;
}

namespace devops::machine {

class Cli;

// The SSH clients of the managed machines by machine id, each connected on first use and kept
// until it is closed. Safe for concurrent use; outlives every request that uses it.
class ClientCache {
  public:
    // Machine rows come from appDb, which outlives this object.
    ClientCache(base::model::MysqlPool& appDb, std::shared_ptr<const CliSettings> settings);
    // Closes every cached client.
    ~ClientCache();
    ClientCache(const ClientCache&) = delete;
    ClientCache& operator=(const ClientCache&) = delete;

    // The cached client of a machine, created and connected on first use; a cached client
    // whose connection the server or the network ended is replaced by a new one. Serialised per
    // machine: callers for one machine wait for its connection attempt, callers for other
    // machines do not. Fails with "机器不存在" when the machine has no record, or with the
    // connection's error; nothing is cached then.
    base::biz::Expected<std::shared_ptr<Cli>> GetCli(std::uint64_t machineId);
    // Closes the cached client of a machine, if any, so that the next GetCli reads its row
    // anew. Sessions still open on the old connection fail from then on.
    void DropCli(std::uint64_t machineId);
    // Closes every cached client; later look-ups connect anew.
    void CloseAll();

    // The cached client of a machine, if any; never connects.
    std::shared_ptr<Cli> Get(std::uint64_t machineId) const;
    std::size_t Size() const;
    const CliSettings& Settings() const { return *settings_; }

  private:
    friend class Cli;
    // Removes the entry of machineId when it holds cli.
    void eraseIf(std::uint64_t machineId, const Cli* cli);

    base::model::MysqlPool& appDb_;
    std::shared_ptr<const CliSettings> settings_;
    // One connection attempt per machine at a time; other machines are not held up by it.
    KeyedMutex connectLocks_;
    mutable std::shared_mutex mu_;
    std::unordered_map<std::uint64_t, std::shared_ptr<Cli>> clients_;
};

}  // namespace devops::machine
