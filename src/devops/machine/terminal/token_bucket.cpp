/*
 * Tokens are counted lazily: no timer runs, and both public calls first work out from the caller's
 * clock what was gained since counted_.
 */
#include "devops/machine/terminal/token_bucket.h"

namespace devops::machine {

TokenBucket::TokenBucket(int capacity, Clock::duration period, Clock::time_point now)
    : capacity_(capacity), period_(period), tokens_(capacity), counted_(now) {}

void TokenBucket::refill(Clock::time_point now) {
    if (tokens_ >= capacity_ || now <= counted_) {
        return;
    }
    // Whole periods only, and the rest stays uncounted in counted_: with capacity 5, 1 token, a
    // period of 10 ms and 25 ms passed, 2 tokens come and counted_ moves by 20 ms.
    const auto gained = (now - counted_) / period_;
    if (tokens_ + gained >= capacity_) {
        tokens_ = capacity_;
    } else {
        tokens_ += static_cast<int>(gained);
        counted_ += gained * period_;
    }
}

bool TokenBucket::TryTake(Clock::time_point now) {
    refill(now);
    if (tokens_ == 0) {
        return false;
    }
    if (tokens_ == capacity_) {
        counted_ = now;  // a full bucket gained nothing meanwhile: the next token counts from now
    }
    --tokens_;
    return true;
}

TokenBucket::Clock::time_point TokenBucket::NextToken(Clock::time_point now) const {
    // Refills a copy, so asking takes no token and moves no time.
    TokenBucket later = *this;
    later.refill(now);
    return later.tokens_ > 0 ? now : later.counted_ + period_;
}

}  // namespace devops::machine
