#include "base/starter/io_threads.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <exception>
#include <string_view>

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
// A handler that runs (or waits to run) on a core this long counts as blocking its context
// too: the others must not wait behind a long computation either.
constexpr std::int64_t kBusyNanos = 20'000'000;
// A thread beyond its context's free one that found no work for this long goes away; until
// then it serves like the others, so a burst of waits for the database does not start a
// thread each.
constexpr auto kLinger = std::chrono::seconds(1);

// Whether thread tid of this process sleeps (waits in the kernel) rather than runs or waits
// for a core: from the state letter of /proc/self/task/<tid>/stat.
bool sleeping(pid_t tid) {
    std::array<char, 64> path{};
    std::snprintf(path.data(), path.size(), "/proc/self/task/%d/stat", static_cast<int>(tid));
    int fd = ::open(path.data(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return true;
    }
    std::array<char, 512> buf{};
    ssize_t n = ::read(fd, buf.data(), buf.size());
    ::close(fd);
    if (n <= 0) {
        return true;
    }
    std::string_view stat(buf.data(), static_cast<std::size_t>(n));
    auto paren = stat.rfind(')');  // the name in parentheses may hold anything
    if (paren == std::string_view::npos || paren + 2 >= stat.size()) {
        return true;
    }
    return stat[paren + 2] != 'R';
}

}  // namespace

struct Group;

// One per thread, written only by its thread: when its current handler began (0: none), and
// whether it waits for a peer (utils::BlockingCall).
struct Slot {
    explicit Slot(Group& g) : group(g) {}
    Group& group;
    std::atomic<pid_t> tid{0};
    std::atomic<std::int64_t> handlingSince{0};
    std::atomic<bool> waiting{false};
};

// The threads of one context. Its lists and flags are guarded by the state's mu.
struct Group {
    explicit Group(asio::io_context& context) : io(context), work(context.get_executor()) {}
    asio::io_context& io;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::list<Slot> slots;  // one per running thread
    // slots.size() and the slots waiting for a peer, readable without mu.
    std::atomic<std::size_t> threadCount{0};
    std::atomic<std::size_t> waitingCount{0};

    // Threads that are neither waiting for a peer nor blocked in a handler; under mu. A
    // handler past kBlockedAfter blocks when its thread sleeps, or once it ran kBusyNanos; one
    // that merely waits for a core (a busy machine) does not, or every slow moment would
    // start threads that compete for the same cores.
    std::size_t freeThreads(std::int64_t now) const {
        std::size_t n = 0;
        for (const auto& s : slots) {
            if (s.waiting.load(std::memory_order_relaxed)) {
                continue;
            }
            const std::int64_t since = s.handlingSince.load(std::memory_order_relaxed);
            const std::int64_t running = since <= 0 ? 0 : now - since;
            const bool blocked =
                running >= kBusyNanos ||
                (running >= kBlockedNanos && sleeping(s.tid.load(std::memory_order_relaxed)));
            n += blocked ? 0 : 1;
        }
        return n;
    }
};

namespace {
thread_local Slot* currentSlot = nullptr;
}

struct IoThreads::State : std::enable_shared_from_this<IoThreads::State> {
    explicit State(const std::vector<asio::io_context*>& contexts) {
        for (auto* io : contexts) {
            groups.emplace_back(*io);
        }
    }

    std::list<Group> groups;  // fixed after construction
    std::mutex mu;
    std::condition_variable changed;
    bool stopping = false;  // guarded by mu

    // Under mu.
    void spawn(Group& group) {
        group.slots.emplace_back(group);
        Slot* slot = &group.slots.back();
        try {
            std::thread([self = shared_from_this(), slot] { self->run(slot); }).detach();
            group.threadCount.fetch_add(1, std::memory_order_relaxed);
        } catch (const std::system_error&) {
            group.slots.pop_back();  // out of threads: the others go on
        }
    }

    // Under mu: a free thread for every context.
    void fill(std::int64_t now) {
        for (auto& group : groups) {
            if (group.freeThreads(now) == 0) {
                spawn(group);
            }
        }
    }

    void run(Slot* slot) {
        currentSlot = slot;
        slot->tid.store(::gettid(), std::memory_order_relaxed);
        Group& group = slot->group;
        utils::SetThreadBlockingHooks({&State::enterWait, &State::leaveWait, this});
        for (;;) {
            std::size_t ran = 1;
            try {
                ran = group.io.run_one_for(kLinger);
            } catch (...) {
                // A handler's failure must not end the thread; its connection is gone.
            }
            if (group.io.stopped() || (ran == 0 && surplus(group))) {
                break;
            }
        }
        utils::SetThreadBlockingHooks({});
        std::lock_guard lock(mu);
        for (auto it = group.slots.begin(); it != group.slots.end(); ++it) {
            if (&*it == slot) {
                group.slots.erase(it);
                group.threadCount.fetch_sub(1, std::memory_order_relaxed);
                break;
            }
        }
        changed.notify_all();
    }

    // Whether a thread of group, idle for kLinger, is one more than needed.
    bool surplus(Group& group) {
        std::lock_guard lock(mu);
        return group.freeThreads(nowNanos()) > 1;
    }

    // A thread's handler waits for a peer: another thread takes over its context's I/O now
    // rather than at the monitor's next look. Usually a spare one is there already (spare
    // threads linger), which the counters tell without mu.
    static void enterWait(void* owner) {
        auto* self = static_cast<State*>(owner);
        Group& group = currentSlot->group;
        currentSlot->waiting.store(true, std::memory_order_relaxed);
        const std::size_t waiting = group.waitingCount.fetch_add(1, std::memory_order_relaxed) + 1;
        if (group.threadCount.load(std::memory_order_relaxed) > waiting) {
            return;
        }
        std::lock_guard lock(self->mu);
        if (!self->stopping && group.freeThreads(nowNanos()) == 0) {
            self->spawn(group);
        }
    }

    static void leaveWait(void*) {
        currentSlot->waiting.store(false, std::memory_order_relaxed);
        currentSlot->group.waitingCount.fetch_sub(1, std::memory_order_relaxed);
    }

    void monitor() {
        std::unique_lock lock(mu);
        while (!stopping) {
            fill(nowNanos());
            changed.wait_for(lock, kMonitorTick);
        }
    }

    // Under mu.
    bool allGone() const {
        for (const auto& group : groups) {
            if (!group.slots.empty()) {
                return false;
            }
        }
        return true;
    }
};

IoThreads::IoThreads(const std::vector<asio::io_context*>& contexts)
    : state_(std::make_shared<State>(contexts)) {}

IoThreads::~IoThreads() { Stop(); }

void IoThreads::Start() {
    {
        std::lock_guard lock(state_->mu);
        state_->fill(nowNanos());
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
    for (auto& group : state_->groups) {
        group.work.reset();
        group.io.stop();
    }
    std::unique_lock lock(state_->mu);
    state_->changed.wait(lock, [&] { return state_->allGone(); });
}

std::size_t IoThreads::Count() {
    std::lock_guard lock(state_->mu);
    std::size_t n = 0;
    for (const auto& group : state_->groups) {
        n += group.slots.size();
    }
    return n;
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
