#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

#include "devops/machine/terminal/quit_chan.h"

namespace devops::machine {

// The terminal sessions running now, by their quit signals, so that a stopping server can end
// each of them as a closed browser connection would: the session closes its shell and its
// WebSocket, and its record is completed.
class LiveTerminals {
  public:
    // Keeps a session in the set while it lives.
    class Membership {
      public:
        Membership(LiveTerminals& set, std::list<std::shared_ptr<QuitChan>>::iterator it)
            : set_(&set), it_(it) {}
        Membership() = default;
        ~Membership();
        Membership(const Membership&) = delete;
        Membership& operator=(const Membership&) = delete;

      private:
        LiveTerminals* set_ = nullptr;
        std::list<std::shared_ptr<QuitChan>>::iterator it_;
    };

    // Adds a session that is about to start. Once EndAll has run, its quit signal gets a token
    // at once instead, so a session opened during the stop ends right away too.
    [[nodiscard]] Membership Add(std::shared_ptr<QuitChan> quit);

    // Posts a quit token to every session in the set, and to every one added later.
    void EndAll();

    std::size_t Count() const;

  private:
    mutable std::mutex mu_;
    std::list<std::shared_ptr<QuitChan>> sessions_;  // under mu_
    bool ending_ = false;                            // under mu_
};

}  // namespace devops::machine
