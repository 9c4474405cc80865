#include "devops/jobs/machine_run.h"

#include <fmt/format.h>

#include <chrono>
#include <mutex>
#include <string>

#include "devops/machine/ssh/cli.h"

namespace devops::jobs {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kPollPeriod{50};

// A connection that could not be made: the network's fault is "unreachable", a refusal by the
// machine (login, host key) or anything else "failed".
ResultState stateOfConnectFailure(const base::biz::Error& error) {
    return error.Is(base::biz::ErrorCode::Unavailable) || error.Is(base::biz::ErrorCode::Timeout)
               ? ResultState::Unreachable
               : ResultState::Failed;
}

// The two streams of one run, each kept up to the limit. Filled on the connection's I/O path,
// read after the session has ended.
class StreamCapture {
  public:
    StreamCapture(std::size_t limit, const OutputHandler& onOutput)
        : limit_(limit), onOutput_(onOutput) {}

    bool Take(std::string_view bytes, machine::OutputStream from) {
        std::lock_guard lk(mu_);
        const bool isStdout = from == machine::OutputStream::Stdout;
        std::string& kept = isStdout ? out_ : err_;
        bool& cut = isStdout ? outCut_ : errCut_;
        const std::size_t room = kept.size() < limit_ ? limit_ - kept.size() : 0;
        if (bytes.size() > room) {
            cut = true;
            bytes = bytes.substr(0, room);
        }
        if (!bytes.empty()) {
            kept.append(bytes);
            if (onOutput_) {
                onOutput_(from, bytes);
            }
        }
        return true;  // what is beyond the limit is dropped, so the command is never stalled
    }

    void MoveInto(MachineResult& result) {
        std::lock_guard lk(mu_);
        result.Stdout = std::move(out_);
        result.Stderr = std::move(err_);
        result.StdoutTruncated = outCut_;
        result.StderrTruncated = errCut_;
    }

  private:
    std::mutex mu_;
    const std::size_t limit_;
    const OutputHandler& onOutput_;
    std::string out_, err_;
    bool outCut_ = false, errCut_ = false;
};

MachineResult ended(ResultState state, std::string cause) {
    MachineResult r;
    r.State = state;
    r.Cause = std::move(cause);
    return r;
}

}  // namespace

MachineResult RunOnMachine(machine::Cli& cli, const JobRequest& request,
                           const std::atomic<bool>& cancelled, const OutputHandler& onOutput) {
    if (cancelled) {
        return ended(ResultState::Cancelled, {});
    }
    auto session = cli.GetSession(machine::SessionAcquire::WaitLeavingOneFree);
    if (session.has_error()) {
        // A connection that failed is not kept, so the next job connects anew.
        if (!cli.Connected()) {
            cli.Close();
        }
        return ended(cli.Connected() ? ResultState::Failed : stateOfConnectFailure(session.error()),
                     session.error().Message());
    }
    machine::SshSession& s = **session;
    struct CloseOnExit {
        machine::SshSession& s;
        ~CloseOnExit() { s.Close(); }
    } closer{s};

    StreamCapture capture(request.OutputLimit, onOutput);
    s.SetOutputSink([&capture](std::string_view bytes, machine::OutputStream from) {
        return capture.Take(bytes, from);
    });
    MachineResult result;
    auto finish = [&](ResultState state, std::string cause) {
        s.SetOutputSink({});
        capture.MoveInto(result);
        result.State = state;
        result.Cause = std::move(cause);
        return std::move(result);
    };
    // A command still running is sent the hang-up, then its channel is closed.
    auto stop = [&](ResultState state, std::string cause) {
        s.SendSignal("HUP");
        s.Close();
        return finish(state, std::move(cause));
    };

    if (auto err = s.RequestExec(request.RemoteCommand()); err.has_error()) {
        return finish(ResultState::Failed, err.error().Message());
    }
    // The script goes over standard input; a command gets an empty one, as pssh gives it.
    if (request.IsScript()) {
        if (auto err = s.Write(request.Script); err.has_error()) {
            return stop(ResultState::Failed, err.error().Message());
        }
    }
    (void)s.SendEof();

    const auto deadline = Clock::now() + request.Timeout;
    while (!s.WaitClosedFor(kPollPeriod)) {
        if (cancelled) {
            return stop(ResultState::Cancelled, {});
        }
        if (Clock::now() >= deadline) {
            return stop(
                ResultState::Timeout,
                fmt::format("still running after the time limit of {} s", request.Timeout.count()));
        }
    }
    if (!s.IsEof()) {
        return finish(ResultState::Unreachable,
                      "the ssh connection ended before the remote command finished");
    }
    result.ExitStatus = s.ExitStatus();
    if (!result.ExitStatus) {
        if (auto signal = s.ExitSignal()) {
            return finish(ResultState::Failed, "remote command was killed by signal " + *signal);
        }
        return finish(ResultState::Failed, "remote command exited without exit status");
    }
    if (*result.ExitStatus != 0) {
        return finish(ResultState::Failed,
                      fmt::format("remote command exited with status {}", *result.ExitStatus));
    }
    return finish(ResultState::Ok, {});
}

}  // namespace devops::jobs
