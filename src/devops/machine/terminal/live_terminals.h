#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>

namespace devops::machine {

// The terminal sessions running now, each by the call that ends it, so that a stopping server
// can end them as a closed browser connection would: the session closes its shell and its
// WebSocket, and its record is completed.
class LiveTerminals {
  public:
    using End = std::function<void()>;

    // Keeps a session in the set while it lives.
    class Membership {
      public:
        Membership(LiveTerminals& set, std::list<End>::iterator it) : set_(&set), it_(it) {}
        Membership() = default;
        ~Membership();
        Membership(const Membership&) = delete;
        Membership& operator=(const Membership&) = delete;

      private:
        LiveTerminals* set_ = nullptr;
        std::list<End>::iterator it_;
    };

    // Adds a session that is about to start; end must not wait for the session and may run on
    // any thread. Once EndAll has run, end runs at once instead, so a session opened during the
    // stop ends right away too.
    [[nodiscard]] Membership Add(End end);

    // Runs the end of every session in the set, and of every one added later.
    void EndAll();

    std::size_t Count() const;

  private:
    mutable std::mutex mu_;
    std::list<End> sessions_;  // under mu_
    bool ending_ = false;      // under mu_
};

}  // namespace devops::machine
