#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace devops::machine {

// One lock per key, made on first use and dropped when nobody holds or waits for it, so the
// map stays as small as the number of keys in use at once.
class KeyedMutex {
  public:
    // Holds the lock of one key for its lifetime.
    class Guard {
      public:
        Guard(KeyedMutex& owner, std::uint64_t key) : owner_(owner), key_(key) {
            owner_.lock(key_);
        }
        ~Guard() { owner_.unlock(key_); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

      private:
        KeyedMutex& owner_;
        std::uint64_t key_;
    };

    std::size_t Keys() const {
        std::lock_guard lk(mu_);
        return entries_.size();
    }

  private:
    struct Entry {
        bool held = false;
        int users = 0;  // holder and waiters
    };

    void lock(std::uint64_t key) {
        std::unique_lock lk(mu_);
        Entry& e = entries_[key];
        ++e.users;
        released_.wait(lk, [&] { return !e.held; });
        e.held = true;
    }

    void unlock(std::uint64_t key) {
        {
            std::lock_guard lk(mu_);
            auto it = entries_.find(key);
            it->second.held = false;
            if (--it->second.users == 0) {
                entries_.erase(it);
            }
        }
        released_.notify_all();
    }

    mutable std::mutex mu_;  // held only for the bookkeeping, never while a key is held
    std::condition_variable released_;
    std::unordered_map<std::uint64_t, Entry> entries_;
};

}  // namespace devops::machine
