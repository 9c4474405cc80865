#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace devops::jobs {

// Where one machine of a job stands. The last five are final.
enum class ResultState { Queued, Running, Ok, Failed, Timeout, Cancelled, Unreachable };
inline constexpr int kResultStateCount = 7;

// The state's name in answers, events and rows ("queued", "running", …).
std::string_view StateName(ResultState state);
// The state of a name; none for an unknown one.
std::optional<ResultState> StateFromName(std::string_view name);
inline bool IsFinal(ResultState state) {
    return state != ResultState::Queued && state != ResultState::Running;
}

// One machine's outcome. Each stream is kept up to the job's output limit; the flags say
// whether more came.
struct MachineResult {
    std::uint64_t MachineId = 0;
    std::string MachineName;
    ResultState State = ResultState::Queued;
    std::optional<int> ExitStatus;
    std::string Stdout;
    std::string Stderr;
    bool StdoutTruncated = false;
    bool StderrTruncated = false;
    std::string StartedAt;  // RFC 3339 UTC, empty until it starts
    std::string EndedAt;    // RFC 3339 UTC, empty until it ends
    std::string Cause;      // why it did not end ok; empty otherwise
};

}  // namespace devops::jobs
