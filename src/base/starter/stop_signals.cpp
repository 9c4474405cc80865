#include "base/starter/stop_signals.h"

#include <fmt/format.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <system_error>
#include <thread>

#include "base/mlog/logger.h"
#include "base/utils/thread_name.h"

namespace base::starter {
namespace {

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

std::string SignalName(int signal) {
    const char* abbrev = sigabbrev_np(signal);
    return abbrev != nullptr ? std::string("SIG") + abbrev : std::to_string(signal);
}

void BlockStopSignals() {
    sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int WaitForStopSignal() {
    sigset_t set = stopSignals();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    return signal;
}

void ExitOnNextStopSignal() {
    try {
        // Detached: it stays blocked in sigwait until the process ends one way or the other.
        std::thread([] {
            utils::NameThisThread("stop-signal");
            const int signal = WaitForStopSignal();
            mlog::Log().Log(mlog::Level::Warning,
                            fmt::format("再次收到信号[{}]，立即退出", SignalName(signal)));
            ::_exit(128 + signal);
        }).detach();
    } catch (const std::system_error&) {
        // Out of threads: a second signal then waits for the stop to end.
    }
}

}  // namespace base::starter
