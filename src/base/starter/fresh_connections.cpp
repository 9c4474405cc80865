/*
 * Keeps the handles in a list in arrival order, so the front is the oldest. Add appends under mu_;
 * Leave and CloseOldest both take entries out, and listed_ tells whether position_ may still be
 * used for erasing.
 */
#include "base/starter/fresh_connections.h"

#include <boost/asio/post.hpp>

namespace base::starter {

FreshConnections::Handle FreshConnections::Add(boost::asio::any_io_executor executor,
                                               std::function<void()> close) {
    auto entry = std::make_shared<Entry>(std::move(executor), std::move(close));
    std::lock_guard lock(mu_);
    entry->position_ = oldestFirst_.insert(oldestFirst_.end(), entry);
    return entry;
}

void FreshConnections::Leave(const Handle& entry) {
    entry->left_ = true;
    std::lock_guard lock(mu_);
    if (entry->listed_) {
        oldestFirst_.erase(entry->position_);
        entry->listed_ = false;
    }
}

bool FreshConnections::CloseOldest() {
    Handle oldest;
    {
        std::lock_guard lock(mu_);
        if (oldestFirst_.empty()) {
            return false;
        }
        oldest = std::move(oldestFirst_.front());
        oldestFirst_.pop_front();
        oldest->listed_ = false;
    }
    // Copied out first: the lambda's capture moves oldest away, possibly before the other argument
    // is evaluated.
    auto executor = oldest->executor_;
    boost::asio::post(executor, [oldest = std::move(oldest)] {
        // left_ is read on the connection's executor, so a Leave that ran there first cancels the
        // close.
        if (!oldest->left_) {
            oldest->close_();
        }
    });
    return true;
}

}  // namespace base::starter
