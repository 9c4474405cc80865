#pragma once

#include <atomic>
#include <functional>
#include <string_view>

#include "devops/jobs/job_request.h"
#include "devops/jobs/machine_result.h"
#include "devops/machine/ssh/ssh_session.h"

namespace devops::machine {
class Cli;
}

namespace devops::jobs {

// Called with each piece of output kept for the result, on the connection's I/O path: it must
// return quickly and not call into the connection.
using OutputHandler = std::function<void(machine::OutputStream from, std::string_view bytes)>;

// Runs the job's command (or feeds its script to the interpreter) on one machine over the
// machine's cached connection, leaving one of its session places free, and waits until it
// ends, the job's timeout passes or cancelled turns true (polled). Never throws. The result's
// times are left to the caller; the state is final.
MachineResult RunOnMachine(machine::Cli& cli, const JobRequest& request,
                           const std::atomic<bool>& cancelled, const OutputHandler& onOutput);

}  // namespace devops::jobs
