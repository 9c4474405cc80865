#pragma once

#include <string_view>

#include "devops/machine/ssh/connection_outcome.h"
#include "devops/machine/ssh/machine_status.h"

namespace devops::machine {

// The operator's words for each outcome of a connection test ("success" for Ok), the texts
// the connection test answers.
std::string_view OperatorWords(ConnectionOutcome outcome);

// The same words for a machine's last state, as far as the state tells the outcome: a machine
// that could not be reached in any way reads as unreachable. Empty for reachable and unknown.
std::string_view OperatorWords(MachineState state);

}  // namespace devops::machine
