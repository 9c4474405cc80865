#pragma once

#include <functional>
#include <utility>

namespace base::webx {

// An armed watch on the connection of a request's client (see WatchClientFunc). Destroying it
// disarms the watch and waits until a callback already running has returned, so what the
// callback uses may end right after.
class ClientWatch {
  public:
    ClientWatch() = default;
    explicit ClientWatch(std::function<void()> disarm) : disarm_(std::move(disarm)) {}
    ~ClientWatch() { disarm(); }
    ClientWatch(ClientWatch&& other) noexcept : disarm_(std::exchange(other.disarm_, {})) {}
    ClientWatch& operator=(ClientWatch&& other) noexcept {
        if (this != &other) {
            disarm();
            disarm_ = std::exchange(other.disarm_, {});
        }
        return *this;
    }
    ClientWatch(const ClientWatch&) = delete;
    ClientWatch& operator=(const ClientWatch&) = delete;

  private:
    void disarm() {
        if (disarm_) {
            std::exchange(disarm_, {})();
        }
    }

    std::function<void()> disarm_;
};

// Arms a watch that calls onGone once, on another thread, when the client closes its
// connection (or it breaks) before the watch ends; a handler uses it to cancel work nobody
// will read. Armed only while the handler runs.
using WatchClientFunc = std::function<ClientWatch(std::function<void()> onGone)>;

}  // namespace base::webx
