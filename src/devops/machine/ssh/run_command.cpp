#include "devops/machine/ssh/run_command.h"

#include <fmt/format.h>

#include "devops/machine/ssh/ssh_session.h"

namespace devops::machine {
namespace {

using Clock = std::chrono::steady_clock;

std::string withErrorLine(std::string text, const std::string& errorLine) {
    if (errorLine.empty()) {
        return text.append(" (no error output)");
    }
    return text.append(": ").append(errorLine);
}

}  // namespace

base::biz::Expected<std::string> RunCommand(SshSession& session, std::string_view command,
                                            const RunLimits& limits) {
    // The return value is built before this destructor runs, so TakeOutput and the error texts
    // still read the session before Close.
    struct CloseOnExit {
        SshSession& s;
        ~CloseOnExit() { s.Close(); }
    } closer{session};
    auto fail = [](std::string text) -> base::biz::Expected<std::string> {
        return base::biz::Error(std::move(text));
    };
    // Ends a command that is still running: the hang-up first, then the channel's close.
    auto end = [&](std::string why) {
        session.SendSignal("HUP");
        return fail(std::move(why));
    };

    // Set before the request, so the limit already holds when the first output arrives.
    session.SetOutputLimit(limits.MaxOutputBytes);
    if (auto err = session.RequestExec(command); err.has_error()) {
        return err.error();
    }
    const auto deadline = Clock::now() + limits.TimeLimit;
    for (;;) {
        auto now = Clock::now();
        // The cast drops fractions of a millisecond, so 1 ms is added: with 0.4 ms left the wait
        // is 1 ms instead of 0, which would spin until the deadline.
        auto wait = std::min<Clock::duration>(RunLimits::kPollPeriod, deadline - now);
        if (wait > Clock::duration::zero() &&
            session.WaitClosedFor(std::chrono::duration_cast<std::chrono::milliseconds>(wait) +
                                  std::chrono::milliseconds(1))) {
            break;
        }
        if (session.OutputOverflowed()) {
            return end(fmt::format("output exceeded the limit of {} bytes", limits.MaxOutputBytes));
        }
        if (Clock::now() >= deadline) {
            // A command that closed right at the deadline still counts as finished.
            if (session.WaitClosedFor(std::chrono::milliseconds(0))) {
                break;
            }
            return end(fmt::format("still running after the time limit of {} ms",
                                   limits.TimeLimit.count()));
        }
        if (limits.Cancelled && limits.Cancelled()) {
            return end("the client went away");
        }
    }
    // A close leaves the loop before its overflow check, so output cut off just before the end is
    // caught here.
    if (session.OutputOverflowed()) {
        return fail(fmt::format("output exceeded the limit of {} bytes", limits.MaxOutputBytes));
    }
    // The exit status often arrives before the last output, so a connection that ends in
    // between would leave a successful status with part of the output.
    if (!session.IsEof()) {
        return fail("the ssh connection ended before the remote command finished");
    }
    auto status = session.ExitStatus();
    if (!status) {
        if (auto signal = session.ExitSignal()) {
            return fail(withErrorLine("remote command was killed by signal " + *signal,
                                      session.FirstErrorLine()));
        }
        return fail("remote command exited without exit status");
    }
    if (*status != 0) {
        return fail(withErrorLine(fmt::format("remote command exited with status {}", *status),
                                  session.FirstErrorLine()));
    }
    return session.TakeOutput();
}

}  // namespace devops::machine
