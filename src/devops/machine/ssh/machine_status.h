#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "devops/machine/ssh/connection_outcome.h"

namespace devops::machine {

// What the last attempt to reach a machine found, as the machine list shows it.
enum class MachineState {
    Unknown,  // no attempt yet (on this instance)
    Reachable,
    Unreachable,
    AuthFailed,
    HostKeyUnknown,
    HostKeyChanged,
};

// "unknown", "reachable", "unreachable", "auth_failed", "host_key_unknown", "host_key_changed".
std::string_view MachineStateName(MachineState state);
MachineState StateOf(ConnectionOutcome outcome);

struct MachineStatus {
    MachineState State = MachineState::Unknown;
    std::optional<std::string> Cause;  // the failure's text; none when reachable or unknown
    std::optional<std::chrono::system_clock::time_point> CheckedAt;  // none when unknown
};

// The outcome of the last connection attempt of each machine made by this process. Safe for
// concurrent use; holds one entry per machine tried since its row last changed.
class MachineStatusBoard {
  public:
    // Records an attempt that ended now; cause is ignored for a success.
    void Note(std::uint64_t machineId, ConnectionOutcome outcome, std::string_view cause);
    MachineStatus Of(std::uint64_t machineId) const;
    // Back to unknown (the row changed or went away).
    void Forget(std::uint64_t machineId);
    // Attempts that ended with outcome since start (for the metrics).
    std::uint64_t Ended(ConnectionOutcome outcome) const {
        return ended_[static_cast<int>(outcome)].load(std::memory_order_relaxed);
    }

  private:
    std::array<std::atomic<std::uint64_t>, kConnectionOutcomes> ended_{};
    mutable std::mutex mu_;
    std::unordered_map<std::uint64_t, MachineStatus> statuses_;
};

}  // namespace devops::machine
