#pragma once

#include <chrono>

namespace devops::machine {

// Tells whether a blocking libssh call that failed had run out of its time. libssh ends such
// a call with the same SSH_ERROR as any other failure (only its message's words differ); a
// call bounded by SSH_OPTIONS_TIMEOUT that failed no sooner than that limit had used it up.
class SshCallTimer {
  public:
    using Clock = std::chrono::steady_clock;

    explicit SshCallTimer(std::chrono::milliseconds limit)
        : limit_(limit), started_(Clock::now()) {}

    // For the next call under the same limit.
    void Restart() { started_ = Clock::now(); }
    bool RanOut() const { return Clock::now() - started_ + kSlack >= limit_; }

  private:
    // libssh counts the limit down in whole milliseconds over several waits.
    static constexpr std::chrono::milliseconds kSlack{20};

    std::chrono::milliseconds limit_;
    Clock::time_point started_;
};

}  // namespace devops::machine
