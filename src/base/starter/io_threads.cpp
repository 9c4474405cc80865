#include "base/starter/io_threads.h"

#include <exception>

#include "base/utils/blocking_call.h"

namespace base::starter {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

std::int64_t nowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

constexpr std::int64_t kBlockedNanos =
    std::chrono::duration_cast<std::chrono::nanoseconds>(IoThreads::kBlockedAfter).count();
// How often the monitor looks for blocked threads.
constexpr auto kMonitorTick = std::chrono::milliseconds(2);
// A thread beyond the free ones that found no work for this long goes away; until then it
// serves like the others, so a burst of waits for the database does not start a thread each.
constexpr auto kLinger = std::chrono::seconds(1);

}  // namespace

// One per thread, written only by its thread: when its current handler began (0: none), and
// whether it waits for a peer (utils::BlockingCall).
struct Slot {
    std::atomic<std::int64_t> handlingSince{0};
    std::atomic<bool> waiting{false};
};

namespace {
thread_local Slot* currentSlot = nullptr;
}

struct IoThreads::State : std::enable_shared_from_this<IoThreads::State> {
    State(asio::io_context& context, std::size_t want) : io(context), free(want) {}

    asio::io_context& io;
    const std::size_t free;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::mutex mu;
    std::condition_variable changed;
    std::list<Slot> slots;  // guarded by mu; one per running thread
    // slots.size() and the slots waiting for a peer, readable without mu.
    std::atomic<std::size_t> threadCount{0};
    std::atomic<std::size_t> waitingCount{0};
    bool stopping = false;  // guarded by mu

    // Threads that are neither waiting for a peer nor blocked in a handler; under mu.
    std::size_t freeThreads(std::int64_t now) const {
        std::size_t n = 0;
        for (const auto& s : slots) {
            std::int64_t since = s.handlingSince.load(std::memory_order_relaxed);
            n += !s.waiting.load(std::memory_order_relaxed) &&
                         (since <= 0 || now - since < kBlockedNanos)
                     ? 1
                     : 0;
        }
        return n;
    }

    // Under mu.
    void spawn() {
        slots.emplace_back();
        Slot* slot = &slots.back();
        try {
            std::thread([self = shared_from_this(), slot] { self->run(slot); }).detach();
            threadCount.fetch_add(1, std::memory_order_relaxed);
        } catch (const std::system_error&) {
            slots.pop_back();  // out of threads: the others go on
        }
    }

    void run(Slot* slot) {
        currentSlot = slot;
        utils::SetThreadBlockingHooks({&State::enterWait, &State::leaveWait, this});
        for (;;) {
            std::size_t ran = 1;
            try {
                ran = io.run_one_for(kLinger);
            } catch (...) {
                // A handler's failure must not end the thread; its connection is gone.
            }
            if (io.stopped() || (ran == 0 && surplus())) {
                break;
            }
        }
        utils::SetThreadBlockingHooks({});
        std::lock_guard lock(mu);
        for (auto it = slots.begin(); it != slots.end(); ++it) {
            if (&*it == slot) {
                slots.erase(it);
                threadCount.fetch_sub(1, std::memory_order_relaxed);
                break;
            }
        }
        changed.notify_all();
    }

    // Whether the calling thread, idle for kLinger, is one more than needed.
    bool surplus() {
        std::lock_guard lock(mu);
        return freeThreads(nowNanos()) > free;
    }

    // A thread's handler waits for a peer: another thread takes over its share of the I/O
    // now rather than at the monitor's next look.
    // Usually enough threads are left (spare ones linger), which the counters tell without mu.
    static void enterWait(void* owner) {
        auto* self = static_cast<State*>(owner);
        currentSlot->waiting.store(true, std::memory_order_relaxed);
        const std::size_t waiting = self->waitingCount.fetch_add(1, std::memory_order_relaxed) + 1;
        if (self->threadCount.load(std::memory_order_relaxed) >= waiting + self->free) {
            return;
        }
        std::lock_guard lock(self->mu);
        if (!self->stopping && self->freeThreads(nowNanos()) < self->free) {
            self->spawn();
        }
    }

    static void leaveWait(void* owner) {
        currentSlot->waiting.store(false, std::memory_order_relaxed);
        static_cast<State*>(owner)->waitingCount.fetch_sub(1, std::memory_order_relaxed);
    }

    void monitor() {
        std::unique_lock lock(mu);
        while (!stopping) {
            for (std::size_t n = freeThreads(nowNanos()); n < free; ++n) {
                spawn();
            }
            changed.wait_for(lock, kMonitorTick);
        }
    }
};

IoThreads::IoThreads(asio::io_context& io, std::size_t free)
    : state_(std::make_shared<State>(io, free < 1 ? 1 : free)) {}

IoThreads::~IoThreads() { Stop(); }

void IoThreads::Start() {
    {
        std::lock_guard lock(state_->mu);
        for (std::size_t i = 0; i < state_->free; ++i) {
            state_->spawn();
        }
    }
    monitor_ = std::thread([s = state_] { s->monitor(); });
}

void IoThreads::Stop() {
    {
        std::lock_guard lock(state_->mu);
        if (state_->stopping) {
            return;
        }
        state_->stopping = true;
    }
    state_->changed.notify_all();
    if (monitor_.joinable()) {
        monitor_.join();
    }
    state_->work.reset();
    state_->io.stop();
    std::unique_lock lock(state_->mu);
    state_->changed.wait(lock, [&] { return state_->slots.empty(); });
}

std::size_t IoThreads::Count() {
    std::lock_guard lock(state_->mu);
    return state_->slots.size();
}

IoThreads::Handling::Handling() : slot_(currentSlot) {
    if (slot_ != nullptr) {
        slot_->handlingSince.store(nowNanos(), std::memory_order_relaxed);
    }
}

IoThreads::Handling::~Handling() {
    if (slot_ != nullptr) {
        slot_->handlingSince.store(0, std::memory_order_relaxed);
    }
}

}  // namespace base::starter
