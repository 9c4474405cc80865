/*
 * Keeps running sessions in a mutex-guarded list and ends them through their stored callbacks.
 * EndAll and EndWhere mark entries and copy the callbacks under the lock, then call them once it
 * is released. An entry leaves the list only when its Membership is destroyed, so Count includes
 * sessions already marked as ended.
 */
#include "devops/machine/terminal/live_terminals.h"

#include <utility>
#include <vector>

namespace devops::machine {

std::string_view TerminalEndingReason(TerminalEnding ending) {
    switch (ending) {
        case TerminalEnding::ServerStopping:
            return "server stopping";
        case TerminalEnding::AccountDisabled:
            return "account disabled";
        case TerminalEnding::AccountRemoved:
            return "account removed";
        case TerminalEnding::SignedOut:
            return "signed out";
        case TerminalEnding::TokenExpired:
            return "token expired";
        case TerminalEnding::AccessRevoked:
            return "无权限";
    }
    return "server stopping";
}

// List iterators survive the insertion and removal of other entries, so it_ stays valid until this
// erase. The set must outlive its memberships.
LiveTerminals::Membership::~Membership() {
    if (set_ != nullptr) {
        std::lock_guard lk(set_->mu_);
        set_->sessions_.erase(it_);
    }
}

LiveTerminals::Membership LiveTerminals::Add(Owner owner, End end) {
    {
        std::lock_guard lk(mu_);
        // Testing ending_ and inserting in one hold of mu_ leaves no gap: a session is either in
        // the list EndAll walks or is ended below.
        if (!ending_) {
            sessions_.push_front(Entry{owner, std::move(end)});
            return Membership(*this, sessions_.begin());
        }
    }
    end(TerminalEnding::ServerStopping);
    return Membership();
}

void LiveTerminals::EndAll() {
    std::vector<End> running;
    {
        std::lock_guard lk(mu_);
        ending_ = true;
        for (auto& entry : sessions_) {
            if (!entry.ended) {
                entry.ended = true;
                running.push_back(entry.end);
            }
        }
    }
    // Outside the lock: an end wakes the session's thread, which may leave the set at once.
    for (const auto& end : running) {
        end(TerminalEnding::ServerStopping);
    }
}

void LiveTerminals::EndWhere(
    const std::function<std::optional<TerminalEnding>(const Owner&)>& why) {
    std::vector<std::pair<End, TerminalEnding>> ending;
    {
        std::lock_guard lk(mu_);
        for (auto& entry : sessions_) {
            if (entry.ended) {
                continue;
            }
            // No reason leaves the entry unmarked, so a later call can still end it.
            if (auto reason = why(entry.owner)) {
                entry.ended = true;
                ending.emplace_back(entry.end, *reason);
            }
        }
    }
    for (const auto& [end, reason] : ending) {
        end(reason);
    }
}

std::size_t LiveTerminals::Count() const {
    std::lock_guard lk(mu_);
    return sessions_.size();
}

}  // namespace devops::machine
