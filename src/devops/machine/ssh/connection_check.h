#pragma once

#include <chrono>
#include <string>

#include "devops/machine/ssh/connection_outcome.h"
#include "devops/machine/ssh/ssh_connection.h"

namespace devops::machine {

// What a connection test found; Ok when it logged in and `true` exited 0.
struct ConnectionCheck {
    ConnectionOutcome Outcome = ConnectionOutcome::Failed;
    std::string Detail;  // the SSH library's words, for the log; never holds the password
};

// Connects to the endpoint on a connection of its own (never the cached one), checks the host
// key against the endpoint's known-hosts file without trusting anything new, logs in and runs
// `true`; answers within limit, leaving an attempt that is still running to end by itself.
ConnectionCheck CheckConnection(const SshEndpoint& endpoint,
                                std::chrono::seconds limit = std::chrono::seconds(10));

}  // namespace devops::machine
