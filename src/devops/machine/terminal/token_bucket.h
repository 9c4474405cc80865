#pragma once

#include <chrono>

namespace devops::machine {

// Pacing of messages: a message may go when a token is there. The bucket starts full, holds
// at most Capacity tokens and gains one every Period, so a message after a quiet moment goes
// at once while a flood gets one message per Period (at most Capacity more over any stretch
// of time). Times are given by the caller, so a test drives it with a clock of its own.
class TokenBucket {
  public:
    using Clock = std::chrono::steady_clock;

    TokenBucket(int capacity, Clock::duration period, Clock::time_point now);

    // Takes a token when one is there at now.
    bool TryTake(Clock::time_point now);
    // The first moment at or after now when a token is there.
    Clock::time_point NextToken(Clock::time_point now) const;

  private:
    // Adds the tokens gained until now.
    void refill(Clock::time_point now);

    const int capacity_;
    const Clock::duration period_;
    int tokens_;
    // The moment the last token was gained (or, for a full bucket, its first take), from
    // which the next one is counted.
    Clock::time_point counted_;
};

}  // namespace devops::machine
