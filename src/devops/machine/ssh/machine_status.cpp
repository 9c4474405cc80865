#include "devops/machine/ssh/machine_status.h"

namespace devops::machine {

std::string_view MachineStateName(MachineState state) {
    switch (state) {
        case MachineState::Reachable:
            return "reachable";
        case MachineState::Unreachable:
            return "unreachable";
        case MachineState::AuthFailed:
            return "auth_failed";
        case MachineState::HostKeyUnknown:
            return "host_key_unknown";
        case MachineState::HostKeyChanged:
            return "host_key_changed";
        case MachineState::Unknown:
            break;
    }
    return "unknown";
}

MachineState StateOf(ConnectionOutcome outcome) {
    switch (outcome) {
        case ConnectionOutcome::Ok:
            return MachineState::Reachable;
        case ConnectionOutcome::Authentication:
            return MachineState::AuthFailed;
        case ConnectionOutcome::HostKeyUnknown:
            return MachineState::HostKeyUnknown;
        case ConnectionOutcome::HostKeyChanged:
            return MachineState::HostKeyChanged;
        case ConnectionOutcome::Unreachable:
        case ConnectionOutcome::Timeout:
        case ConnectionOutcome::Failed:
            break;
    }
    return MachineState::Unreachable;
}

void MachineStatusBoard::Note(std::uint64_t machineId, ConnectionOutcome outcome,
                              std::string_view cause) {
    ended_[static_cast<int>(outcome)].fetch_add(1, std::memory_order_relaxed);
    MachineStatus status;
    status.State = StateOf(outcome);
    if (outcome != ConnectionOutcome::Ok) {
        status.Cause = std::string(cause);
    }
    status.CheckedAt = std::chrono::system_clock::now();
    std::lock_guard lk(mu_);
    statuses_[machineId] = std::move(status);
}

MachineStatus MachineStatusBoard::Of(std::uint64_t machineId) const {
    std::lock_guard lk(mu_);
    auto it = statuses_.find(machineId);
    return it == statuses_.end() ? MachineStatus{} : it->second;
}

void MachineStatusBoard::Forget(std::uint64_t machineId) {
    std::lock_guard lk(mu_);
    statuses_.erase(machineId);
}

}  // namespace devops::machine
