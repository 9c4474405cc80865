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

namespace base::starter {

// The threads that run an io_context whose handlers may block (a database, an SSH machine,
// a terminal session). A request is handled on the thread that read it, so a quick one costs
// no thread switch; a thread whose handler has run for kBlockedAfter stops counting as free,
// and a new thread takes its place, so `free` threads always serve the other connections'
// I/O. A handler that starts waiting for a peer (utils::BlockingCall, e.g. a database
// statement) stops counting as free at once. Threads beyond the free ones go away once they
// found no work for a second.
class IoThreads {
  public:
    static constexpr std::chrono::milliseconds kBlockedAfter{2};

    IoThreads(boost::asio::io_context& io, std::size_t free);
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
