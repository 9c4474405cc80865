#pragma once

namespace devops::machine {

// How an attempt to reach a machine over SSH ended, each a different thing for the operator
// to fix.
enum class ConnectionOutcome {
    Ok,              // logged in
    Unreachable,     // the address or port refused or cannot be reached
    Timeout,         // no answer within the limit
    Authentication,  // the user name or password was refused (or cannot be decrypted)
    HostKeyUnknown,  // the known-hosts file has no key for the address
    HostKeyChanged,  // the known-hosts file has another key for the address
    Failed,          // anything else (the command failed, the file cannot be read, ...)
};

inline constexpr int kConnectionOutcomes = 7;

}  // namespace devops::machine
