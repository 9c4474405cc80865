#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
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
// request's handler over (Handover) and co_await its end, which resumes their coroutine on its
// own executor, so they never wait themselves. At most queueLimit handlers wait for a free
// thread (0: no bound); beyond it a Handover is refused at once.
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

    // One handler handed to a worker by a coroutine, which waits for it with
    //   WorkerPool::Handover handover(pool, co_await this_coro::executor);
    //   if (!handover.Start(fn)) { /* refused: queueLimit handlers wait already */ }
    //   while (!handover.Done()) { co_await handover.Wait(token); }
    //   handover.RethrowFailure();
    // The wait is a timer of the coroutine's executor that the worker's last step cancels
    // there, so the coroutine resumes on its own executor. A stopping server that drops the
    // job leaves the coroutine waiting until its loop goes.
    class Handover {
      public:
        Handover(WorkerPool& pool, const boost::asio::any_io_executor& executor)
            : pool_(pool), executor_(executor), done_(executor) {}
        Handover(const Handover&) = delete;
        Handover& operator=(const Handover&) = delete;

        // Queues fn (which must outlive Done()); false when the pool refuses it.
        template <class F>
        bool Start(F& fn) {
            if (!pool_.admit()) {
                return false;
            }
            done_.expires_at(boost::asio::steady_timer::time_point::max());
            pool_.submit([this, &fn] {
                try {
                    fn();
                } catch (...) {
                    failure_ = std::current_exception();
                }
                boost::asio::post(executor_, [this] {
                    finished_ = true;
                    done_.cancel();
                });
            });
            return true;
        }
        bool Done() const { return finished_; }
        template <class Token>
        auto Wait(Token&& token) {
            return done_.async_wait(std::forward<Token>(token));
        }
        void RethrowFailure() const {
            if (failure_) {
                std::rethrow_exception(failure_);
            }
        }

      private:
        WorkerPool& pool_;
        const boost::asio::any_io_executor executor_;
        boost::asio::steady_timer done_;
        bool finished_ = false;  // on executor_
        std::exception_ptr failure_;
    };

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
    struct State;
    // Takes a place in the queue, if one is free; submit fills it with a job that never
    // throws.
    bool admit();
    void submit(std::function<void()> job);
    std::shared_ptr<State> state_;
};

}  // namespace base::starter
