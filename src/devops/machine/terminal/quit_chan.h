#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace devops::machine {

// The quit signal of a terminal session: a queue of true tokens with a fixed room, one place
// for each task that may post. A post never waits.
class QuitChan {
  public:
    explicit QuitChan(std::size_t room) : room_(room) {}

    // Puts one token. With one post per task and a place per task the queue is never full; a
    // post into a full queue is dropped rather than waited for.
    void Post() {
        std::function<void()> wake;
        {
            std::lock_guard lk(mu_);
            if (tokens_ < room_) {
                ++tokens_;
            }
            wake = wake_;
        }
        posted_.notify_all();
        if (wake) {
            wake();
        }
    }

    // Takes a token when one is waiting; never waits.
    bool TryTake() {
        std::lock_guard lk(mu_);
        if (tokens_ == 0) {
            return false;
        }
        --tokens_;
        return true;
    }

    // Takes a token, waiting for one.
    void Take() {
        std::unique_lock lk(mu_);
        posted_.wait(lk, [&] { return tokens_ > 0; });
        --tokens_;
    }

    // Runs wake after every later post, outside the queue's lock (used to rouse a thread that
    // waits in an event loop rather than in Take).
    void OnPost(std::function<void()> wake) {
        std::lock_guard lk(mu_);
        wake_ = std::move(wake);
    }

    std::size_t Waiting() const {
        std::lock_guard lk(mu_);
        return tokens_;
    }

  private:
    mutable std::mutex mu_;
    std::condition_variable posted_;
    const std::size_t room_;
    std::size_t tokens_ = 0;
    std::function<void()> wake_;
};

}  // namespace devops::machine
