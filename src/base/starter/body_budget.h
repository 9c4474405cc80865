#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace base::starter {

// The memory that the request heads and bodies being read or handled may hold together, and
// the part of it one client address may hold (a quarter), so that a few clients cannot take
// it all.
class BodyBudget {
  public:
    // A body of at most this many bytes is always admitted: small requests (logins) never
    // wait for the budget.
    static constexpr std::int64_t kAlwaysAdmitted = std::int64_t{64} * 1024;

    explicit BodyBudget(std::int64_t limit) : limit_(limit), perAddress_(limit / 4) {}

    // Takes bytes for a request from address (empty: not counted per address, as for a trusted
    // proxy that speaks for many clients) that will then hold requestTotal bytes in all; false
    // (and nothing taken) when they do not fit and requestTotal is over kAlwaysAdmitted.
    bool TryTake(const std::string& address, std::int64_t bytes, std::int64_t requestTotal);
    void GiveBack(const std::string& address, std::int64_t bytes);
    std::int64_t Used() const;
    std::int64_t UsedBy(const std::string& address) const;

  private:
    const std::int64_t limit_;
    const std::int64_t perAddress_;
    mutable std::mutex mu_;
    std::int64_t used_ = 0;                                    // guarded by mu_
    std::unordered_map<std::string, std::int64_t> byAddress_;  // guarded by mu_; no zeros
};

// The part of the budget one request holds; given back when the request is done.
class BodyShare {
  public:
    BodyShare(BodyBudget& budget, const std::string& address)
        : budget_(budget), address_(address) {}
    ~BodyShare() { budget_.GiveBack(address_, held_); }
    BodyShare(const BodyShare&) = delete;
    BodyShare& operator=(const BodyShare&) = delete;

    // Holds at least bytes in all; false when the budget cannot give them.
    bool Hold(std::int64_t bytes);

  private:
    BodyBudget& budget_;
    const std::string& address_;
    std::int64_t held_ = 0;
};

}  // namespace base::starter
