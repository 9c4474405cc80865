#pragma once

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace base::starter {

// The threads that run io_contexts whose handlers may block (a database, an SSH machine, a
// terminal session). Each context has a thread of its own, as an event loop per core has, so
// a connection's I/O and its quick requests stay on one thread with no hand-over. A request is
// handled on the thread that read it; a thread whose handler has run for kBlockedAfter, or
// that starts waiting for a peer (utils::BlockingCall, e.g. a database statement), stops
// counting as free, and a new thread joins its context, so every context always has a free
// thread for its other connections. Threads beyond a context's free one go away once they
// found no work for a second.
class IoThreads {
  public:
    static constexpr std::chrono::milliseconds kBlockedAfter{2};

    // The contexts must outlive Stop.
    explicit IoThreads(const std::vector<boost::asio::io_context*>& contexts);
    ~IoThreads();  // Stop()
    IoThreads(const IoThreads&) = delete;
    IoThreads& operator=(const IoThreads&) = delete;

    void Start();
    // Stops the io_context and waits for every thread, so for handlers still running.
    void Stop();
    // Threads alive now (tests).
    std::size_t Count();

    // Marks the calling thread, one of these, as running a handler while in scope; on any
    // other thread it does nothing.
    class Handling {
      public:
        Handling();
        ~Handling();
        Handling(const Handling&) = delete;
        Handling& operator=(const Handling&) = delete;

      private:
        struct Slot* slot_;
    };

  private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread monitor_;
};

}  // namespace base::starter
