/*
 * Collects shell output under a lock and turns it into paced text messages. Offer appends, Next
 * swaps the collected bytes out and runs them through utf8_, and Sent then takes them off queued_.
 * A refusal in Offer is remembered in refused_ until takeResume finds room.
 */
#include "devops/machine/terminal/output_pump.h"

#include <algorithm>

namespace devops::machine {

OutputPump::OutputPump(Settings settings, Clock::time_point now)
    : settings_(settings), bucket_(settings.Tokens, settings.TokenPeriod, now) {}

bool OutputPump::Offer(std::string_view bytes) {
    std::lock_guard lk(mu_);
    if (reset_) {
        return true;  // the session is over: the bytes are dropped
    }
    // With a limit of 100 and 90 queued, 10 more bytes fit and 11 are refused.
    if (!delivering_ && queued_ > 0 && queued_ + bytes.size() > settings_.SendQueueBytes) {
        refused_ = true;
        return false;
    }
    collected_.append(bytes);
    queued_ += bytes.size();
    return true;
}

OutputPump::Step OutputPump::Next(Clock::time_point now, std::string& message, bool finishing) {
    bool collected = false;
    {
        std::lock_guard lk(mu_);
        collected = !collected_.empty();
    }
    if (!collected) {
        if (!utf8_.Holding()) {
            return {Step::Kind::Idle};
        }
        if (!finishing && now < heldSince_ + settings_.CharacterWait) {
            return {Step::Kind::AwaitOutput, heldSince_ + settings_.CharacterWait};
        }
    }
    // Only looks at the bucket; the token is taken once there is text to send.
    if (auto at = bucket_.NextToken(now); at > now) {
        return {Step::Kind::AwaitToken, at};
    }
    message.clear();
    {
        std::lock_guard lk(mu_);
        collected_.swap(message);  // the collector reuses the old message's storage
    }
    // Counted before Feed and added up, since a call may send nothing: 2 bytes of a 3-byte
    // character, then the last one, make 3 for Sent to subtract.
    inFlight_ += message.size();
    if (collected) {
        utf8_.Feed(message);
        heldSince_ = now;
    }
    if (!collected || finishing) {
        // The rest of the character never came.
        message.append(utf8_.Flush());
    }
    if (message.empty()) {
        return {Step::Kind::AwaitOutput, heldSince_ + settings_.CharacterWait};
    }
    bucket_.TryTake(now);
    return {Step::Kind::Send};
}

void OutputPump::Sent() {
    std::lock_guard lk(mu_);
    // The counts are unsigned, so min keeps queued_ from wrapping below zero.
    queued_ -= std::min(queued_, inFlight_);
    inFlight_ = 0;
}

bool OutputPump::takeResume() {
    std::lock_guard lk(mu_);
    if (!refused_ || queued_ >= settings_.SendQueueBytes) {
        return false;
    }
    refused_ = false;
    delivering_ = true;
    return true;
}

void OutputPump::endDelivery() {
    std::lock_guard lk(mu_);
    delivering_ = false;
}

void OutputPump::Reset() {
    // Declared outside the lock's block, so the old storage is freed after mu_ is released.
    std::string dropped;
    {
        std::lock_guard lk(mu_);
        collected_.swap(dropped);
        queued_ = 0;
        reset_ = true;
    }
    utf8_.Flush();
    inFlight_ = 0;
}

std::size_t OutputPump::Queued() const {
    std::lock_guard lk(mu_);
    return queued_;
}

}  // namespace devops::machine
