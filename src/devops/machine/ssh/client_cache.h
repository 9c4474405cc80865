#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <unordered_map>

namespace devops::machine {

class Cli;

// Machine id -> connected client, safe for concurrent use.
class ClientCache {
  public:
    std::shared_ptr<Cli> Get(std::uint64_t machineId) const;
    void Put(std::uint64_t machineId, std::shared_ptr<Cli> cli);
    // Removes the entry of machineId when it holds cli.
    void EraseIf(std::uint64_t machineId, const Cli* cli);
    std::size_t Size() const;

  private:
    mutable std::shared_mutex mu_;
    std::unordered_map<std::uint64_t, std::shared_ptr<Cli>> clients_;
};

// The process-wide cache of SSH clients; entries live until their client is closed.
ClientCache& clientCache();

}  // namespace devops::machine
