#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace base::starter {

// A fixed number of named threads ("worker-0", "worker-1", ...) for the work that blocks:
// route handlers waiting for MariaDB, an SSH machine or a password hash. The I/O loops hand a
// request's handler over with co_await Run and get their coroutine back on their own executor
// once it returned, so they never wait themselves. At most queueLimit handlers wait for a free
// thread (0: no bound); beyond it Run refuses at once.
//
// A handler that takes its connection over (a terminal) may hold its thread for the session's
// life: it calls HoldThread, and the pool starts another thread when work waits and every
// other thread is busy, so held threads neither count against the queue bound nor take
// threads from the other requests. A held thread goes away once its handler returned, unless
// the pool is short of threads then.
class WorkerPool {
  public:
    // threads 0: four per core this process may run on.
    WorkerPool(std::size_t threads, std::size_t queueLimit);
    ~WorkerPool();  // Stop()
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs fn on a worker and resumes the caller on its own executor: true once fn returned
    // (its exception, if any, is rethrown there), false without running fn when queueLimit
    // handlers wait already or the pool stopped.
    template <class F>
    boost::asio::awaitable<bool> Run(F fn) {
        // Not a coroutine itself: GCC 12 destroys a lambda's captures twice when the lambda is
        // a temporary of a co_await expression.
        return boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                           void(std::exception_ptr, bool)>(
            Initiation<F>{this, std::make_shared<F>(std::move(fn))}, boost::asio::use_awaitable);
    }

    // Runs fn on a worker later, with nobody waiting for it; false when it is refused as Run
    // refuses.
    bool Post(std::function<void()> fn);

    // Called by a handler on a worker that keeps its thread for long (a terminal session):
    // the pool serves the other work on other threads meanwhile. Elsewhere it does nothing.
    static void HoldThread();

    // Refuses new work, drops what waits (its callers are never resumed) and waits for the
    // handlers running now.
    void Stop();

    std::size_t Threads() const;  // running now, held ones included
    std::size_t Waiting() const;  // handlers waiting for a thread

  private:
    // Hands the job to a worker, whose last step resumes the caller on its own executor; when
    // the pool refuses, the caller resumes at once (posted: never inside its own co_await).
    template <class F>
    struct Initiation {
        WorkerPool* pool;
        std::shared_ptr<F> job;

        template <class Handler>
        void operator()(Handler handler) const {
            // Shared, since the job that resumes it is a copyable std::function.
            auto resume = std::make_shared<Handler>(std::move(handler));
            auto executor = boost::asio::get_associated_executor(*resume);
            if (!pool->admit()) {
                boost::asio::post(executor, [resume] { (*resume)(nullptr, false); });
                return;
            }
            pool->submit([job = job, resume, executor] {
                std::exception_ptr failure;
                try {
                    (*job)();
                } catch (...) {
                    failure = std::current_exception();
                }
                boost::asio::dispatch(executor, [resume, failure] { (*resume)(failure, true); });
            });
        }
    };

    struct State;
    // Takes a place in the queue, if one is free; submit fills it.
    bool admit();
    void submit(std::function<void()> job);
    std::shared_ptr<State> state_;
};

}  // namespace base::starter
