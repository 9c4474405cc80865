#pragma once

#include <atomic>
#include <cstdint>

namespace base::starter {

// The memory that the bodies of all requests being read or handled may hold together.
class BodyBudget {
  public:
    explicit BodyBudget(std::int64_t limit) : limit_(limit) {}

    // Takes bytes from the budget; false (and nothing taken) when they do not fit.
    bool TryTake(std::int64_t bytes) {
        std::int64_t used = used_.load(std::memory_order_relaxed);
        do {
            if (bytes > limit_ - used) {
                return false;
            }
        } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
        return true;
    }
    void GiveBack(std::int64_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }
    std::int64_t Used() const { return used_.load(std::memory_order_relaxed); }

  private:
    const std::int64_t limit_;
    std::atomic<std::int64_t> used_{0};
};

}  // namespace base::starter
