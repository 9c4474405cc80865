#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace base::starter {

// The connections that have not yet sent a complete request, oldest first: when the
// connection limit is reached, the oldest of them makes room for a newcomer, so that silent
// or crawling clients cannot keep everyone else out.
class FreshConnections {
  public:
    class Entry;
    using Handle = std::shared_ptr<Entry>;

    // Adds a connection; close runs on executor (the connection's strand), never after the
    // connection called Leave there.
    Handle Add(boost::asio::any_io_executor executor, std::function<void()> close);
    // The connection has sent a complete request, or ends. Called on its strand.
    void Leave(const Handle& entry);
    // Has the oldest connection closed; false when there is none.
    bool CloseOldest();

  private:
    std::mutex mu_;
    std::list<Handle> oldestFirst_;  // guarded by mu_
};

class FreshConnections::Entry {
  public:
    Entry(boost::asio::any_io_executor executor, std::function<void()> close)
        : executor_(std::move(executor)), close_(std::move(close)) {}

  private:
    friend class FreshConnections;
    boost::asio::any_io_executor executor_;
    std::function<void()> close_;
    bool left_ = false;                     // on the connection's strand only
    bool listed_ = true;                    // guarded by FreshConnections::mu_
    std::list<Handle>::iterator position_;  // guarded by FreshConnections::mu_
};

}  // namespace base::starter
