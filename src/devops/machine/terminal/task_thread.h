#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

namespace devops::machine {

// A joinable thread with a small stack, for tasks that only wait (a terminal's watcher): a
// default thread reserves megabytes of stack, and a server holds one such task per terminal.
// Joined when destroyed.
class TaskThread {
  public:
    static constexpr std::size_t kDefaultStackBytes = std::size_t{64} * 1024;

    // Starts fn; throws std::system_error when the thread cannot be made.
    explicit TaskThread(std::function<void()> fn, std::size_t stackBytes = kDefaultStackBytes) {
        auto task = std::make_unique<std::function<void()>>(std::move(fn));
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, stackBytes);
        int rc = pthread_create(&thread_, &attr, &TaskThread::run, task.get());
        pthread_attr_destroy(&attr);
        if (rc != 0) {
            throw std::system_error(rc, std::generic_category(), "cannot start a task thread");
        }
        static_cast<void>(task.release());  // owned by the thread now
        joinable_ = true;
    }
    ~TaskThread() { Join(); }
    TaskThread(const TaskThread&) = delete;
    TaskThread& operator=(const TaskThread&) = delete;

    void Join() {
        if (joinable_) {
            pthread_join(thread_, nullptr);
            joinable_ = false;
        }
    }

  private:
    static void* run(void* arg) {
        std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(arg));
        try {
            (*task)();
        } catch (...) {
            // Nothing may leave a thread's entry function.
        }
        return nullptr;
    }

    pthread_t thread_{};
    bool joinable_ = false;
};

}  // namespace devops::machine
