#include "devops/db/client_gone_watch.h"

#include <system_error>
#include <utility>

#include "base/utils/thread_name.h"

namespace devops::db {

ClientGoneWatch::ClientGoneWatch(std::function<bool()> gone, std::function<void()> onGone,
                                 std::chrono::milliseconds interval) {
    try {
        thread_ = std::thread([this, gone = std::move(gone), onGone = std::move(onGone), interval] {
            base::utils::NameThisThread("client-watch");
            std::unique_lock lock(mu_);
            while (!stopped_.wait_for(lock, interval, [this] { return stop_; })) {
                if (gone()) {
                    lock.unlock();
                    onGone();
                    return;
                }
            }
        });
    } catch (const std::system_error&) {
        // Without a thread the query simply runs to its own end.
    }
}

ClientGoneWatch::~ClientGoneWatch() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    stopped_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace devops::db
