#include "base/starter/worker_pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <set>
#include <system_error>
#include <thread>

#include "base/utils/thread_name.h"

namespace base::starter {
namespace {

std::size_t defaultThreads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return 4 * static_cast<std::size_t>(std::max(cores, 1));
}

}  // namespace

struct WorkerPool::State : std::enable_shared_from_this<WorkerPool::State> {
    State(std::size_t threads, std::size_t limit) : target(threads), queueLimit(limit) {}

    struct Worker {
        std::size_t index = 0;  // its name's number while not held
        bool held = false;
    };
    // The worker running on this thread, and its pool, if any.
    static thread_local Worker* current;
    static thread_local State* currentPool;

    const std::size_t target;      // threads that are not held
    const std::size_t queueLimit;  // 0: no bound
    mutable std::mutex mu;
    std::condition_variable work;     // a job queued, or stopping
    std::condition_variable changed;  // a thread ended
    // Guarded by mu.
    std::deque<std::function<void()>> queue;
    std::size_t admitted = 0;  // jobs admitted and not yet taken by a thread
    std::size_t threads = 0;
    std::size_t active = 0;  // threads not held
    std::size_t idle = 0;    // threads waiting for a job
    std::set<std::size_t> freeIndexes;
    std::size_t nextIndex = 0;
    bool stopping = false;

    // Under mu.
    std::size_t takeIndex() {
        if (freeIndexes.empty()) {
            return nextIndex++;
        }
        const std::size_t i = *freeIndexes.begin();
        freeIndexes.erase(freeIndexes.begin());
        return i;
    }

    // Under mu: a thread more, unless the system has none to give (the others go on).
    void spawn() {
        const std::size_t index = takeIndex();
        try {
            std::thread([self = shared_from_this(), index] { self->run(index); }).detach();
            ++threads;
            ++active;
        } catch (const std::system_error&) {
            freeIndexes.insert(index);
        }
    }

    // Under mu: whether jobs wait that no idle thread is about to take, while threads are
    // missing (held ones are replaced only when work needs it).
    bool shortOfThreads() const { return active < target && queue.size() > idle; }

    void run(std::size_t index) {
        Worker self{index, false};
        current = &self;
        currentPool = this;
        utils::NameThisThread("worker-" + std::to_string(index));
        std::unique_lock lock(mu);
        for (;;) {
            ++idle;
            work.wait(lock, [&] { return stopping || !queue.empty(); });
            --idle;
            if (stopping) {
                break;
            }
            std::function<void()> job = std::move(queue.front());
            queue.pop_front();
            --admitted;
            lock.unlock();
            job();  // catches what its handler throws
            job = nullptr;
            lock.lock();
            if (self.held) {
                if (active >= target) {
                    break;
                }
                self.held = false;
                self.index = takeIndex();
                ++active;
                utils::NameThisThread("worker-" + std::to_string(self.index));
            }
        }
        current = nullptr;
        currentPool = nullptr;
        if (!self.held) {
            --active;
            freeIndexes.insert(self.index);
        }
        --threads;
        changed.notify_all();
    }

    // On the worker's own thread.
    void hold(Worker& w) {
        std::lock_guard lock(mu);
        w.held = true;
        --active;
        freeIndexes.insert(w.index);
        utils::NameThisThread("held-" + std::to_string(w.index));
        if (!stopping && shortOfThreads()) {
            spawn();
        }
    }
};

thread_local WorkerPool::State::Worker* WorkerPool::State::current = nullptr;
thread_local WorkerPool::State* WorkerPool::State::currentPool = nullptr;

WorkerPool::WorkerPool(std::size_t threads, std::size_t queueLimit)
    : state_(std::make_shared<State>(threads == 0 ? defaultThreads() : threads, queueLimit)) {
    std::lock_guard lock(state_->mu);
    for (std::size_t i = 0; i < state_->target; ++i) {
        state_->spawn();
    }
}

WorkerPool::~WorkerPool() {
    Stop();
    std::deque<std::function<void()>> left;
    {
        std::lock_guard lock(state_->mu);
        left.swap(state_->queue);
    }
}

bool WorkerPool::admit() {
    std::lock_guard lock(state_->mu);
    // Jobs that idle threads are about to take do not wait.
    const std::size_t waiting = state_->admitted - std::min(state_->admitted, state_->idle);
    if (state_->stopping || (state_->queueLimit > 0 && waiting >= state_->queueLimit)) {
        return false;
    }
    ++state_->admitted;
    return true;
}

void WorkerPool::submit(std::function<void()> job) {
    {
        std::lock_guard lock(state_->mu);
        // Once stopping, a job stays queued until the pool goes (its caller's coroutine is
        // running this very initiation: it must not be destroyed here).
        state_->queue.push_back(std::move(job));
        if (!state_->stopping && state_->shortOfThreads()) {
            state_->spawn();
        }
    }
    state_->work.notify_one();
}

bool WorkerPool::Post(std::function<void()> fn) {
    if (!admit()) {
        return false;
    }
    submit(std::move(fn));
    return true;
}

void WorkerPool::HoldThread() {
    if (State::current != nullptr && !State::current->held) {
        State::currentPool->hold(*State::current);
    }
}

void WorkerPool::Stop() {
    std::deque<std::function<void()>> dropped;
    std::unique_lock lock(state_->mu);
    state_->stopping = true;
    dropped.swap(state_->queue);
    state_->work.notify_all();
    state_->changed.wait(lock, [&] { return state_->threads == 0; });
    lock.unlock();
    dropped.clear();
}

std::size_t WorkerPool::Threads() const {
    std::lock_guard lock(state_->mu);
    return state_->threads;
}

std::size_t WorkerPool::Waiting() const {
    std::lock_guard lock(state_->mu);
    return state_->queue.size();
}

}  // namespace base::starter
