#pragma once

#include <chrono>
#include <string>

#include "devops/machine/ssh/ssh_connection.h"

namespace devops::machine {

// What a connection test found, each a different thing for the operator to fix.
enum class ConnectionOutcome {
    Ok,              // logged in and `true` exited 0
    Unreachable,     // the address or port refused or cannot be reached
    Timeout,         // no answer within the limit
    Authentication,  // the user name or password was refused
    HostKeyUnknown,  // the known-hosts file has no key for the address
    HostKeyChanged,  // the known-hosts file has another key for the address
    Failed,          // anything else (the command failed, the file cannot be read, ...)
};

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
