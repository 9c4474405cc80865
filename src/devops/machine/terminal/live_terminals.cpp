#include "devops/machine/terminal/live_terminals.h"

#include <utility>
#include <vector>

namespace devops::machine {

LiveTerminals::Membership::~Membership() {
    if (set_ != nullptr) {
        std::lock_guard lk(set_->mu_);
        set_->sessions_.erase(it_);
    }
}

LiveTerminals::Membership LiveTerminals::Add(TerminalParty party, EndWith end) {
    {
        std::lock_guard lk(mu_);
        if (!ending_) {
            sessions_.push_front(Entry{party, std::move(end)});
            return Membership(*this, sessions_.begin());
        }
    }
    end(TerminalEnd::ServerStopping);
    return Membership();
}

LiveTerminals::Membership LiveTerminals::Add(End end) {
    return Add(TerminalParty{}, [end = std::move(end)](TerminalEnd) { end(); });
}

void LiveTerminals::EndAll() {
    std::vector<EndWith> running;
    {
        std::lock_guard lk(mu_);
        ending_ = true;
        for (auto& entry : sessions_) {
            if (!entry.Ended) {
                entry.Ended = true;
                running.push_back(entry.End);
            }
        }
    }
    // A session ended already is closing. Outside the lock: an end wakes the session's thread,
    // which may leave the set at once.
    for (const auto& end : running) {
        end(TerminalEnd::ServerStopping);
    }
}

std::size_t LiveTerminals::EndWhere(const std::function<bool(const TerminalParty&)>& refused,
                                    TerminalEnd why) {
    std::vector<EndWith> chosen;
    {
        std::lock_guard lk(mu_);
        for (auto& entry : sessions_) {
            if (!entry.Ended && refused(entry.Party)) {
                entry.Ended = true;
                chosen.push_back(entry.End);
            }
        }
    }
    for (const auto& end : chosen) {
        end(why);
    }
    return chosen.size();
}

std::size_t LiveTerminals::Count() const {
    std::lock_guard lk(mu_);
    return sessions_.size();
}

}  // namespace devops::machine
