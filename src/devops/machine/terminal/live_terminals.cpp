#include "devops/machine/terminal/live_terminals.h"

#include <utility>

namespace devops::machine {

LiveTerminals::Membership::~Membership() {
    if (set_ != nullptr) {
        std::lock_guard lk(set_->mu_);
        set_->sessions_.erase(it_);
    }
}

LiveTerminals::Membership LiveTerminals::Add(End end) {
    {
        std::lock_guard lk(mu_);
        if (!ending_) {
            sessions_.push_front(std::move(end));
            return Membership(*this, sessions_.begin());
        }
    }
    end();
    return Membership();
}

void LiveTerminals::EndAll() {
    std::list<End> running;
    {
        std::lock_guard lk(mu_);
        ending_ = true;
        running = sessions_;
    }
    // Outside the lock: an end wakes the session's thread, which may leave the set at once.
    for (const auto& end : running) {
        end();
    }
}

std::size_t LiveTerminals::Count() const {
    std::lock_guard lk(mu_);
    return sessions_.size();
}

}  // namespace devops::machine
