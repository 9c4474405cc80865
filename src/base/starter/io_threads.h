#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <thread>
#include <vector>

namespace base::starter {

// One thread per event loop ("io-0", "io-1", ...), running it until Stop. The loops only do
// I/O: whatever blocks runs on the WorkerPool, so a loop's one thread is always free for its
// connections, and it sleeps in epoll while none has anything to say.
class IoThreads {
  public:
    // The contexts must outlive Stop.
    explicit IoThreads(const std::vector<boost::asio::io_context*>& contexts);
    ~IoThreads();  // Stop()
    IoThreads(const IoThreads&) = delete;
    IoThreads& operator=(const IoThreads&) = delete;

    void Start();
    // Stops the loops and waits for their threads; work they queued stays queued.
    void Stop();

  private:
    using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
    std::vector<boost::asio::io_context*> contexts_;
    std::vector<Guard> guards_;
    std::vector<std::thread> threads_;
};

}  // namespace base::starter
