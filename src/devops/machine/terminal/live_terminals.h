#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>

namespace devops::machine {

// Why the server ends a running terminal session.
enum class TerminalEnd {
    ServerStopping,  // the server stops: closed as a closed browser connection would be
    AccessRevoked,   // the account may no longer open terminals on the machine
};

// Who holds a terminal session on which machine.
struct TerminalParty {
    std::uint64_t AccountId = 0;
    std::uint64_t MachineId = 0;
};

// The terminal sessions running now, each with its party and the call that ends it, so that
// the server can end them: when it stops, or when a session's party loses the right to it.
// The session then closes its shell and its WebSocket, and its record is completed.
class LiveTerminals {
  public:
    // Must not wait for the session and may run on any thread.
    using EndWith = std::function<void(TerminalEnd)>;
    using End = std::function<void()>;

  private:
    struct Entry {
        TerminalParty Party;
        EndWith End;
        bool Ended = false;  // under mu_: an end ran, later sweeps skip it
    };

  public:
    // Keeps a session in the set while it lives.
    class Membership {
      public:
        Membership(LiveTerminals& set, std::list<Entry>::iterator it) : set_(&set), it_(it) {}
        Membership() = default;
        ~Membership();
        Membership(const Membership&) = delete;
        Membership& operator=(const Membership&) = delete;

      private:
        LiveTerminals* set_ = nullptr;
        std::list<Entry>::iterator it_;
    };

    // Adds a session that is about to start. Once EndAll has run, end runs at once instead
    // (with TerminalEnd::ServerStopping), so a session opened during the stop ends right away.
    [[nodiscard]] Membership Add(TerminalParty party, EndWith end);
    // The same for a session whose party does not matter; end ignores the reason.
    [[nodiscard]] Membership Add(End end);

    // Runs the end of every session in the set not ended yet, and of every one added later.
    void EndAll();

    // Ends, with why, each running session that refused(party) names; each session is ended
    // once. Returns how many were ended by this call. From any thread.
    std::size_t EndWhere(const std::function<bool(const TerminalParty&)>& refused, TerminalEnd why);

    std::size_t Count() const;

  private:
    mutable std::mutex mu_;
    std::list<Entry> sessions_;  // under mu_
    bool ending_ = false;        // under mu_
};

}  // namespace devops::machine
