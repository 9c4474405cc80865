#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string_view>

namespace devops::machine {

// Why the server ends a running terminal session.
enum class TerminalEnding {
    ServerStopping,
    AccountDisabled,
    AccountRemoved,
    SignedOut,
    TokenExpired,
    AccessRevoked,  // the account may no longer open terminals on the machine
};

// The close reason the browser is given for an ending ("server stopping", "account disabled",
// "account removed", "signed out", "token expired", "无权限").
std::string_view TerminalEndingReason(TerminalEnding ending);

// The terminal sessions running now, each with who opened it and the call that ends it, so
// that a stopping server, or an account that may no longer use its token, ends them as a
// closed browser connection would: the session closes its shell and its WebSocket, and its
// record is completed.
class LiveTerminals {
  public:
    using End = std::function<void(TerminalEnding)>;

    // The account whose token opened a session.
    struct Owner {
        std::uint64_t AccountId = 0;
        // The token's "exp" (Unix seconds); absent when it carries none.
        std::optional<std::int64_t> TokenExpires;
        // The machine the session is on (0: not known).
        std::uint64_t MachineId = 0;
    };

  private:
    struct Entry {
        Owner owner;
        End end;
        bool ended = false;  // under mu_: each session is ended once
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

    // Adds a session that is about to start; end must not wait for the session and may run on
    // any thread. Once EndAll has run, end runs at once instead, so a session opened during the
    // stop ends right away too.
    [[nodiscard]] Membership Add(Owner owner, End end);

    // Ends every session in the set with ServerStopping, and every one added later.
    void EndAll();

    // Ends each session not ended yet for which why gives an ending. why runs under the set's
    // lock, so it must be quick and must not touch the set.
    void EndWhere(const std::function<std::optional<TerminalEnding>(const Owner&)>& why);

    std::size_t Count() const;

  private:
    mutable std::mutex mu_;
    std::list<Entry> sessions_;  // under mu_
    bool ending_ = false;        // under mu_
};

}  // namespace devops::machine
