#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace base::starter {

// Connections open per client address, so that one address cannot hold every connection.
class AddressCounts {
  public:
    // Counts one more connection from address; false (nothing counted) when it already has
    // limit of them.
    bool TryAdd(const std::string& address, std::int64_t limit);
    void Remove(const std::string& address);
    std::int64_t Of(const std::string& address) const;

  private:
    mutable std::mutex mu_;
    std::unordered_map<std::string, std::int64_t> open_;  // guarded by mu_; no zeros
};

}  // namespace base::starter
