#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/biz/error.h"

namespace devops::machine {

class SshSession;

// Bounds of one command run through RunCommand.
struct RunLimits {
    // Output (both streams together) beyond this ends the command.
    std::size_t MaxOutputBytes = std::size_t{16} * 1024 * 1024;
    // A command still running after this is ended.
    std::chrono::milliseconds TimeLimit{std::chrono::seconds(60)};
    // Polled while the command runs (about every kPollPeriod); true ends it (the client that
    // asked went away). None: never.
    std::function<bool()> Cancelled;

    static constexpr std::chrono::milliseconds kPollPeriod{100};
};

// Runs command with "exec" on a freshly opened session and waits until it ends. Gives
// standard output and standard error together in arrival order; an error, and no output,
// when the request is refused, the command exits non-zero or without an exit status, the
// connection ends first, or a limit ends it (the remote process is sent SIGHUP and the
// channel is closed). The error text says why: for a non-zero exit its status and the first
// line of its standard error. The session is closed on every way out.
base::biz::Expected<std::string> RunCommand(SshSession& session, std::string_view command,
                                            const RunLimits& limits = {});

}  // namespace devops::machine
