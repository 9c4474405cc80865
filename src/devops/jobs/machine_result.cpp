#include "devops/jobs/machine_result.h"

#include <array>

namespace devops::jobs {
namespace {

constexpr std::array<std::string_view, kResultStateCount> kNames = {
    "queued", "running", "ok", "failed", "timeout", "cancelled", "unreachable"};

}  // namespace

std::string_view StateName(ResultState state) { return kNames[static_cast<std::size_t>(state)]; }

std::optional<ResultState> StateFromName(std::string_view name) {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (kNames[i] == name) {
            return static_cast<ResultState>(i);
        }
    }
    return std::nullopt;
}

}  // namespace devops::jobs
