/*
 * Keeps one entry per failing key in a list ordered by window start, with a hash map from key to
 * list position for lookup. Blocked and Fail first drop expired entries from the front, so no
 * background cleanup is needed; one mutex guards both containers.
 */
#include "base/utils/failure_limiter.h"

#include <utility>

namespace base::utils {

// At least one key is held, so the eviction in Fail finds an entry at the front.
FailureLimiter::FailureLimiter(std::int64_t limit, std::chrono::seconds window, std::size_t maxKeys,
                               std::function<Clock::time_point()> now)
    : limit_(limit), window_(window), maxKeys_(maxKeys == 0 ? 1 : maxKeys), now_(std::move(now)) {}

void FailureLimiter::dropExpired(Clock::time_point now) {
    // With a 60 s window, a key that first failed at 0 s is dropped at 60 s exactly.
    while (!entries_.empty() && now - entries_.front().windowStart >= window_) {
        byKey_.erase(entries_.front().key);
        entries_.pop_front();
    }
}

bool FailureLimiter::Blocked(std::string_view key) {
    if (limit_ <= 0) {
        return false;
    }
    std::lock_guard lock(mu_);
    dropExpired(now_());
    auto it = byKey_.find(key);
    return it != byKey_.end() && it->second->failures >= limit_;
}

void FailureLimiter::Fail(std::string_view key) {
    if (limit_ <= 0) {
        return;
    }
    std::lock_guard lock(mu_);
    const auto now = now_();
    dropExpired(now);
    if (auto it = byKey_.find(key); it != byKey_.end()) {
        // windowStart stays as it was, so further failures neither prolong the window nor disturb
        // the list order.
        ++it->second->failures;
        return;
    }
    if (entries_.size() >= maxKeys_) {
        byKey_.erase(entries_.front().key);
        entries_.pop_front();
    }
    // Windows start in time order, so the list stays ordered by appending.
    entries_.push_back(Entry{std::string(key), now, 1});
    // The map's key is a view of the text inside the list node, which stays put until that entry
    // is erased.
    byKey_.emplace(entries_.back().key, std::prev(entries_.end()));
}

void FailureLimiter::Clear(std::string_view key) {
    if (limit_ <= 0) {
        return;
    }
    std::lock_guard lock(mu_);
    if (auto it = byKey_.find(key); it != byKey_.end()) {
        const auto entry = it->second;
        byKey_.erase(it);  // before the entry that holds the key's text
        entries_.erase(entry);
    }
}

std::size_t FailureLimiter::Size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
}

}  // namespace base::utils
