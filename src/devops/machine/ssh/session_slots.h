#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace devops::machine {

// How a new session channel takes one of its connection's places.
enum class SessionAcquire {
    WaitForFree,   // commands: wait until a session of this connection has ended
    FailWhenFull,  // terminals: a full connection refuses at once
    // fleet jobs: wait like a command, but leave the last place free for a terminal (a
    // connection of one place is used all the same)
    WaitLeavingOneFree,
};

// Counts the session channels open on one connection against the server's limit
// (OpenSSH refuses channels beyond MaxSessions).
class SessionSlots {
  public:
    explicit SessionSlots(std::int64_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}

    // Takes a place; false when the connection is full (FailWhenFull), stayed full for
    // waitLimit (WaitForFree) or was shut down.
    bool Acquire(SessionAcquire mode, std::chrono::milliseconds waitLimit) {
        std::unique_lock lk(mu_);
        if (mode == SessionAcquire::FailWhenFull) {
            if (shutdown_ || inUse_ >= capacity_) {
                return false;
            }
        } else {
            const std::int64_t usable = mode == SessionAcquire::WaitLeavingOneFree && capacity_ > 1
                                            ? capacity_ - 1
                                            : capacity_;
            freed_.wait_for(lk, waitLimit, [&] { return shutdown_ || inUse_ < usable; });
            if (shutdown_ || inUse_ >= usable) {
                return false;
            }
        }
        ++inUse_;
        return true;
    }

    void Release() {
        {
            std::lock_guard lk(mu_);
            --inUse_;
        }
        // All: a waiter that leaves one place free may not take this one, another may.
        freed_.notify_all();
    }

    // Wakes every waiter and refuses all later acquisitions.
    void Shutdown() {
        {
            std::lock_guard lk(mu_);
            shutdown_ = true;
        }
        freed_.notify_all();
    }

    std::int64_t InUse() const {
        std::lock_guard lk(mu_);
        return inUse_;
    }
    std::int64_t Capacity() const { return capacity_; }

  private:
    mutable std::mutex mu_;
    std::condition_variable freed_;
    const std::int64_t capacity_;
    std::int64_t inUse_ = 0;
    bool shutdown_ = false;
};

}  // namespace devops::machine
