#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace base::utils {

// Counts failures per key (a user name, a client address) in a fixed window that starts at a
// key's first failure; a key with `limit` failures in its window is blocked until the window
// ends. Holds at most `maxKeys` keys: beyond that the key whose window started first is
// forgotten. A limit of 0 or less blocks nothing and keeps nothing. Safe for many threads.
class FailureLimiter {
  public:
    using Clock = std::chrono::steady_clock;

    FailureLimiter(std::int64_t limit, std::chrono::seconds window, std::size_t maxKeys,
                   std::function<Clock::time_point()> now = Clock::now);

    // Whether key has reached the limit within its window.
    bool Blocked(std::string_view key);
    // Counts one failure of key.
    void Fail(std::string_view key);
    // Forgets key's failures (after a success).
    void Clear(std::string_view key);
    // Keys held now (for tests of the bound).
    std::size_t Size() const;

  private:
    struct Entry {
        std::string key;
        Clock::time_point windowStart;
        std::int64_t failures = 0;
    };
    using Entries = std::list<Entry>;  // oldest window first

    void dropExpired(Clock::time_point now);

    const std::int64_t limit_;
    const std::chrono::seconds window_;
    const std::size_t maxKeys_;
    const std::function<Clock::time_point()> now_;
    mutable std::mutex mu_;
    Entries entries_;
    std::unordered_map<std::string_view, Entries::iterator> byKey_;
};

}  // namespace base::utils
