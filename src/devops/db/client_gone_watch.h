#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace devops::db {

// While it lives, asks `gone` every interval (on a thread of its own) whether the client of
// the request left, and then calls onGone once. Destroying it stops the asking at once and
// waits for an onGone already running, so what onGone uses may end right after. When no
// thread can be started, nothing is asked.
class ClientGoneWatch {
  public:
    ClientGoneWatch(std::function<bool()> gone, std::function<void()> onGone,
                    std::chrono::milliseconds interval = std::chrono::milliseconds(100));
    ~ClientGoneWatch();
    ClientGoneWatch(const ClientGoneWatch&) = delete;
    ClientGoneWatch& operator=(const ClientGoneWatch&) = delete;

  private:
    std::mutex mu_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace devops::db
